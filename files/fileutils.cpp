// File dialogs, their one-shot presets and the remembered dialog folders.
#include "files/fileutils.h"

#include <cstring>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "files/textprefs.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"

using kiv::files::fourcc;

namespace {

// One remembered folder, kept in the order its key was first used.
struct DialogPath {
    // Never 0 in the table, since fileutils_savedialogpath drops a zero key: 0 stands for no key
    // throughout.
    uint32_t key;
    pathid path;
    // Set when the dialog returned non-zero. Such an entry still answers fileutils_getdialogpath
    // but is not written to the preferences.
    bool cancelled;
};

// Holds one entry per key, because fileutils_savedialogpath updates a known key in place. The
// search is linear.
std::vector<DialogPath> s_paths;

// The key of the next dialog; one dialog uses and clears it.
uint32_t s_key = 0;

// One-shot presets of the next save-as dialog.
pathid s_saveas_path = 0;
filetype s_saveas_type = 0;
// Kept until changed.
short s_autoextension = 1;

// Kept copies of the texts, replaced by the setters.
std::string *s_open_prompt = nullptr;
std::string *s_open_message = nullptr;
std::string *s_save_prompt = nullptr;
std::string *s_save_message = nullptr;

// While set, the open, save and folder dialogs return 1 before they touch a hook, a key or a
// preset, so anything pending waits for the next dialog that does run.
bool s_suppress = false;
// Lets unforced saveasdialog_pathset calls through; without it only forced ones count.
bool s_dlgtofilepath = false;

const char *kept_text(const std::string *s)
{
    return s ? s->c_str() : nullptr;
}

// The kept string owns the text, so the returned pointer holds only until the same text is set
// again. Null clears the text, and the dialogs then pass null for it.
const char *replace_text(std::string *&kept, const char *text)
{
    delete kept;
    kept = text ? new std::string(text) : nullptr;
    return kept_text(kept);
}

// The result points into the vector: use it before anything is added or cleared, as either can
// invalidate it.
DialogPath *find_entry(uint32_t key)
{
    for (DialogPath &p : s_paths)
        if (p.key == key)
            return &p;
    return nullptr;
}

// The key's characters as written to the file: the blanks that end it are
// left out, since reading pads a key with blanks; any other blank is kept,
// or the key read back would be another.
std::string key_text(uint32_t key)
{
    // For example, 0x61622020 gives "ab  " and is cut to "ab"; fileutils_keyfromsymbol pads that
    // back to 0x61622020.
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((key >> shift) & 0xff);
        if (c != '\0')
            out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Holds Command-Period off for the life of a dialog.
class IgnoreCancel {
public:
    // The previous setting is kept and put back, rather than 0, so that a dialog run while
    // cancelling is already held off does not switch it on again.
    IgnoreCancel() : previous_(sched_ignorecancel(1)) {}
    ~IgnoreCancel() { sched_ignorecancel(previous_); }
    IgnoreCancel(const IgnoreCancel &) = delete;
    IgnoreCancel &operator=(const IgnoreCancel &) = delete;

private:
    long previous_;
};

// Remembers the dialog's folder under the current key, then clears it.
void remember_under_key(pathid path, short result)
{
    // Without a key the dialog's folder is not remembered at all.
    if (!s_key)
        return;
    fileutils_savedialogpath(s_key, path, result != 0);
    s_key = 0;
}

void hook_dialog_setkey(uint32_t key)
{
    dialog_setkey(key);
}

short hook_open_dialog(char *name, short *path, uint32_t *type, const uint32_t *typelist, short count)
{
    return open_dialog(name, path, type, typelist, count);
}

short hook_saveasdialog_extended(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                                 short count)
{
    return saveasdialog_extended(name, path, type, typelist, count);
}

} // namespace

extern "C" {

char g_kiv_testing_dialogsuppress = 0;

// Packs the characters with the first in the highest byte: "fold" becomes 0x666f6c64, the same
// value as the key getfolder uses. A null or empty name gives 0, which the callers take as no key.
uint32_t fileutils_keyfromsymbol(symbol *s)
{
    if (!s || !s->name || !s->name[0])
        return 0;
    // Only four characters make a key: a longer name is cut to its first
    // four, a shorter one padded with blanks.
    uint32_t key = 0;
    const size_t len = std::strlen(s->name);
    for (size_t i = 0; i < 4; ++i) {
        // The cast to unsigned keeps a byte of 0x80 or more from being sign-extended, which would
        // overwrite the characters already shifted into the key.
        const unsigned char c = i < len ? static_cast<unsigned char>(s->name[i]) : ' ';
        key = (key << 8) | c;
    }
    return key;
}

void fileutils_init(void)
{
    gensym("dialog_setkey")->thing = reinterpret_cast<void *>(dialog_setkey);
    g_kiv_hooks.dialog_setkey = hook_dialog_setkey;
    g_kiv_hooks.open_dialog = hook_open_dialog;
    g_kiv_hooks.saveasdialog_extended = hook_saveasdialog_extended;
    // Must come before the read: clearing afterwards would discard any folders the read brings in.
    s_paths.clear();
    textpreferences_read(FILEUTILS_DIALOGPATHS_FILE, 0, 0);
}

void fileutils_saveprefs(void)
{
    pathid prefs = 0;
    // The folder is looked up before the buffer is opened, so this early return leaves no buffer
    // unclosed.
    if (preferences_path(nullptr, 0, &prefs) != 0)
        return;
    binbuf *b = textpreferences_open();
    if (!b)
        return;
    for (const DialogPath &p : s_paths) {
        // Neither a cancelled entry nor a zero path names a folder worth restoring.
        if (p.cancelled || !p.path)
            continue;
        char name[KIV_PATH_BUFSIZE];
        if (path_topathname(p.path, nullptr, name) != 0)
            continue;
        // Each line has the form setdialogpath, key, pathname: the same key and pathname that
        // fileutils_setdialogpath takes, so the two must change together.
        textpreferences_add(b, "sss", gensym("setdialogpath"), gensym(key_text(p.key).c_str()),
                            gensym(name));
    }
    textpreferences_close(b, FILEUTILS_DIALOGPATHS_FILE, prefs);
}

void fileutils_setdialogpath(symbol *key, symbol *pathname)
{
    const uint32_t k = fileutils_keyfromsymbol(key);
    if (!k || !pathname || !pathname->name)
        return;
    pathid path = 0;
    char filename[KIV_FILENAME_BUFSIZE] = "";
    // A file name left over means that the pathname did not resolve to a folder alone; the request
    // is then ignored and an earlier entry for the key stays.
    if (path_frompathname(pathname->name, &path, filename) != 0 || filename[0] || !path)
        return;
    fileutils_savedialogpath(k, path, 0);
}

void fileutils_savedialogpath(uint32_t key, pathid path, long cancelled)
{
    if (!key)
        return;
    // Updating in place keeps the key's position, and with it the order of the saved lines.
    if (DialogPath *p = find_entry(key)) {
        p->path = path;
        p->cancelled = cancelled != 0;
        return;
    }
    s_paths.push_back({key, path, cancelled != 0});
}

long fileutils_getdialogpath(uint32_t key, pathid *path)
{
    const DialogPath *p = find_entry(key);
    // *path is left untouched for an unknown key, so callers set it to 0 first and pass that on as
    // the starting folder.
    if (!p)
        return -1;
    if (path)
        *path = p->path;
    return 0;
}

void fileutils_clearpaths(void)
{
    s_paths.clear();
}

void dialog_setkey(uint32_t key)
{
    s_key = key;
}

const char *open_promptset(const char *text)
{
    return replace_text(s_open_prompt, text);
}

const char *open_messageset(const char *text)
{
    return replace_text(s_open_message, text);
}

const char *saveas_promptset(const char *text)
{
    return replace_text(s_save_prompt, text);
}

const char *saveas_messageset(const char *text)
{
    return replace_text(s_save_message, text);
}

void saveasdialog_pathset(pathid path, long force)
{
    if (force || s_dlgtofilepath)
        s_saveas_path = path;
}

void saveas_autoextension(long flag)
{
    s_autoextension = static_cast<short>(flag);
}

void saveas_setselectedtype(filetype type)
{
    s_saveas_type = type;
}

void fileutils_setdlgtofilepath(long on)
{
    s_dlgtofilepath = on != 0;
}

long fileutils_getdlgtofilepath(void)
{
    return s_dlgtofilepath ? 1 : 0;
}

void fileutils_setdialogsuppress(long on)
{
    s_suppress = on != 0;
    // A mirror for code outside: the dialogs here test s_suppress, so writing the global directly
    // does not suppress them.
    g_kiv_testing_dialogsuppress = s_suppress ? 1 : 0;
}

long fileutils_getdialogsuppress(void)
{
    return s_suppress ? 1 : 0;
}

short open_dialog(char *name, pathid *path, filetype *type, const filetype *typelist, short count)
{
    if (s_suppress)
        return 1;
    IgnoreCancel ignore;
    pathid start = 0;
    if (s_key)
        fileutils_getdialogpath(s_key, &start);
    pathid chosen = 0;
    filetype chosen_type = 0;
    // An empty type list is passed as -1, not 0. The caller's path and type are written only when
    // the result is 0.
    const short result = g_kiv_hooks.jdialog_getfile(name, &chosen, &chosen_type, typelist,
                                                     count > 0 ? count : -1, start,
                                                     kept_text(s_open_message),
                                                     kept_text(s_open_prompt));
    if (result == 0) {
        if (path)
            *path = chosen;
        if (type)
            *type = chosen_type;
    }
    remember_under_key(chosen, result);
    return result;
}

short saveasdialog_extended(char *name, pathid *path, filetype *type, const filetype *typelist,
                            short count)
{
    if (s_suppress)
        return 1;
    // Without types this becomes a plain text save. saveas_dialog calls back with a count of 1, so
    // the recursion ends there; the caller's type is not written.
    if (count <= 0)
        return saveas_dialog(name, path, nullptr);
    IgnoreCancel ignore;
    const pathid start = s_saveas_path;
    // Taken and cleared before the dialog runs, so the preset is used up even when the user
    // cancels.
    s_saveas_path = 0;
    filetype selected = 0;
    // A preset type wins. Otherwise the incoming *type counts only when type points at the list
    // itself, which selects the list's first type; a separate variable is output only and the
    // selection starts at 0.
    if (s_saveas_type) {
        selected = s_saveas_type;
        s_saveas_type = 0;
    } else if (type && type != typelist) {
        selected = 0;
    } else if (type) {
        selected = *type;
    }
    // The name is also the dialog's default name: hand it a copy, since
    // the dialog writes its answer into the buffer.
    const std::string defaultname = name ? name : "";
    pathid chosen = 0;
    const short result = g_kiv_hooks.jdialog_savefile(name, &chosen, &selected, typelist, count,
                                                      start, defaultname.c_str(),
                                                      kept_text(s_save_prompt),
                                                      kept_text(s_save_message),
                                                      s_autoextension ? 1 : 0);
    if (result == 0) {
        if (path)
            *path = chosen;
        if (type)
            *type = selected;
    }
    remember_under_key(result == 0 ? chosen : 0, result);
    return result;
}

short saveas_dialog(char *name, pathid *path, short *binary)
{
    // Tested here as well as in saveasdialog_extended, because otherwise the type preset below
    // would be stored, left unused and picked up by a later dialog.
    if (s_suppress)
        return 1;
    const filetype binary_type = fourcc("kivb");
    const filetype text_type = fourcc("TEXT");
    filetype types[2];
    short count = 0;
    filetype type = text_type;
    if (binary) {
        types[count++] = binary_type;
        types[count++] = text_type;
        type = *binary ? binary_type : text_type;
        // The preset is what carries the initial choice: type is a separate variable from the
        // list, so saveasdialog_extended would ignore its value.
        saveas_setselectedtype(type);
    } else {
        types[count++] = text_type;
    }
    const short result = saveasdialog_extended(name, path, &type, types, count);
    if (result != 0)
        return 1;
    // On input any non-zero value preselects 'kivb'; on output the value is 2 for 'kivb' and 0 for
    // any other type. A cancelled dialog leaves it as it was.
    if (binary)
        *binary = type == binary_type ? 2 : 0;
    return 0;
}

short getfolder(pathid *path)
{
    if (s_suppress)
        return 1;
    // Folder choices have a fixed key of their own, so a key set with dialog_setkey is neither
    // used nor cleared here.
    const uint32_t key = fourcc("fold");
    pathid start = 0;
    fileutils_getdialogpath(key, &start);
    IgnoreCancel ignore;
    pathid chosen = 0;
    const short result = g_kiv_hooks.jdialog_choosefolder(&chosen, start);
    // Returning before the save keeps the folder remembered from the last successful choice.
    if (result != 0)
        return result;
    fileutils_savedialogpath(key, chosen, 0);
    if (path)
        *path = chosen;
    return 0;
}

void hate(const char *text)
{
    g_kiv_hooks.outputdebugstring(text ? text : "");
}

} // extern "C"
