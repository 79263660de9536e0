// Alerts, the text dialog and the file dialogs, drawn by JUCE.
#include "app/dialogs.h"
#include "files/fileutils.h"

#include "app/kivobj.h"
#include "app/menudispatch.h"

#include "data/charset.h"
#include "data/linklist.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/translation.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include "window/nameandpassword.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A document type the application writes and opens: what a bundle's
// Info.plist lists on other platforms, compiled in here. The names are
// those the save dialog offers.
struct DocumentType {
    const char *name;
    const char *ostypes[2];     // four-character types, null-terminated
    const char *extensions[3];  // without the dot, null-terminated
};

constexpr DocumentType kDocumentTypes[] = {
    {"Kiv Patcher", {"JSON", nullptr}, {"kivpat", nullptr}},
    {"Kiv Help File", {"JSON", nullptr}, {"kivhelp", nullptr}},
    {"Kiv Binary Patcher", {"kivb", nullptr}, {"kvb", "pat", nullptr}},
    {"Text File", {"TEXT", nullptr}, {"txt", nullptr}},
    {"Kiv Collective", {"kv@c", nullptr}, {"kvf", nullptr}},
    {"Kiv Snapshot", {"kv@s", nullptr}, {"kivsnap", nullptr}},
    {"Kiv for Quil Device", {"qkvd", nullptr}, {"qkvd", nullptr}},
};

// The cfbundletype_extension answer is cut to this many characters, as the
// callers' buffers of 128 bytes expect.
constexpr size_t kExtensionMax = 127;

constexpr uint32_t kTypeText = 0x54455854;   // 'TEXT'
constexpr uint32_t kTypeFolder = 0x666f6c64; // 'fold'

// 1 while an open or save dialog is up.
long s_nativepanel = 0;

struct NativePanel {
    // The panel's text fields keep the edit commands while it is up.
    NativePanel()
    {
        s_nativepanel = 1;
        interface_editmenuoverride_enable(1);
    }
    ~NativePanel()
    {
        s_nativepanel = 0;
        interface_editmenuoverride_enable(0);
    }
};

const DocumentType *find_doctype(const char *name)
{
    if (!name)
        return nullptr;
    for (const auto &d : kDocumentTypes)
        if (std::strcmp(d.name, name) == 0)
            return &d;
    return nullptr;
}

std::string ostype_text(uint32_t type)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((type >> shift) & 0xff);
    return s;
}

std::string extension_of(const std::string &name)
{
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot + 1);
}

juce::String utf8(const char *text)
{
    return juce::String::fromUTF8(text ? text : "");
}

void log_alert(const char *message, const char *informative)
{
    std::string text = message ? message : "";
    if (informative && *informative)
        text += std::string("\n") + informative;
    text += "\n";
    g_kiv_hooks.outputdebugstring(text.c_str());
}

// An alert whose first button takes Return when no other button does. Not
// a JUCE shortcut: a shortcut button fires when Return comes up, so a quick
// Return on a focused "Don't Save" pressed "Save" as well, and whichever
// press came first answered.
class Alert : public juce::AlertWindow {
public:
    Alert(const juce::String &message, const juce::String &informative, juce::Component *window)
        : juce::AlertWindow(message, informative, juce::MessageBoxIconType::NoIcon, window)
    {
    }
    bool keyPressed(const juce::KeyPress &key) override
    {
        // A focused button has taken its own Return before it comes here.
        if (key.isKeyCode(juce::KeyPress::returnKey)) {
            for (auto *c : getChildren()) {
                auto *b = dynamic_cast<juce::TextButton *>(c);
                if (b && b->getCommandID() == 1 && b->isEnabled()) {
                    b->triggerClick();
                    return true;
                }
            }
        }
        return juce::AlertWindow::keyPressed(key);
    }
};

// The shown window an alert belongs to: the one whose native handle the
// object names ("getsyswind", which window objects and patcher views
// answer), or null. Without one JUCE centres the alert on whichever window
// is active, which need not be the window asking.
juce::Component *alert_window_of(object *o)
{
    if (!o || !zgetfn(o, gensym("getsyswind")))
        return nullptr;
    void *handle = object_method(o, gensym("getsyswind"));
    if (!handle)
        return nullptr;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); i++) {
        juce::ComponentPeer *peer = juce::ComponentPeer::getPeer(i);
        if (peer->getNativeHandle() == handle && peer->getComponent().isShowing())
            return &peer->getComponent();
    }
    return nullptr;
}

// The open dialog's filter: the patterns decide for every entry, on the
// browser's own thread (open_shows touches no shared state).
class PatternFilter : public juce::FileFilter {
public:
    explicit PatternFilter(std::vector<std::string> patterns)
        : juce::FileFilter("Kiv documents"), patterns_(std::move(patterns))
    {
    }
    bool isFileSuitable(const juce::File &f) const override
    {
        return kiv::app::open_shows(patterns_, f.getFullPathName().toStdString());
    }
    bool isDirectorySuitable(const juce::File &f) const override
    {
        return kiv::app::open_shows(patterns_, f.getFullPathName().toStdString());
    }

private:
    std::vector<std::string> patterns_;
};

juce::File folder_file(short folder)
{
    if (!folder)
        return {};
    char buf[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(folder, "", buf) != 0 || buf[0] != '/')
        return {};
    return juce::File(juce::String::fromUTF8(buf));
}

// JUCE's chooser window takes the keyboard focus itself, where no key
// reaches its list: an open dialog could not be answered from the keyboard
// until its list was clicked. Whenever the window itself gains the focus
// (when first shown, or given it back), the open dialog's list takes it.
// The save dialog keeps it on the window: its name field would swallow
// Escape, which then no longer cancels.
class ChooserBox : public juce::FileChooserDialogBox {
public:
    ChooserBox(const juce::String &title, juce::FileBrowserComponent &browser, bool save)
        : juce::FileChooserDialogBox(title, {}, browser, save, juce::Colours::lightgrey),
          browser_(browser), save_(save)
    {
        // The field takes Escape for itself: it must still cancel.
        if (juce::TextEditor *field = save_ ? name_field() : nullptr)
            field->onEscapeKey = [this] { exitModalState(0); };
        // Return on a typed full path of a file answers with that file: the
        // browser alone only went to its folder with the name in the field,
        // waiting for a second Return. A folder's path still opens the
        // folder; an open dialog takes only a file that exists.
        if (juce::TextEditor *field = name_field()) {
            auto browse = field->onReturnKey;
            field->onReturnKey = [this, field, browse] {
                const juce::String typed = field->getText().trim();
                if (browse)
                    browse();
                if (!juce::File::isAbsolutePath(typed))
                    return;
                const juce::File file(typed);
                if (!file.isDirectory() && (save_ || file.existsAsFile()))
                    browser_.fileDoubleClicked(file);
            };
        }
    }
    // The keys go where a user expects them: in a save dialog to the name
    // field, its text selected so that typing replaces it (in the list they
    // were lost, and Return chose the file selected there, the one the
    // document already has); in an open dialog to the list.
    void focusGained(FocusChangeType) override
    {
        if (!hasKeyboardFocus(false))
            return;
        juce::Component *target = save_ ? name_field() : dynamic_cast<juce::Component *>(
                                                             browser_.getDisplayComponent());
        if (target && target->isShowing())
            target->grabKeyboardFocus();
    }

private:
    // The browser's one text field of its own is the file name.
    juce::TextEditor *name_field() const
    {
        for (auto *child : browser_.getChildren())
            if (auto *field = dynamic_cast<juce::TextEditor *>(child))
                return field;
        return nullptr;
    }

    juce::FileBrowserComponent &browser_;
    bool save_;
};

// The window a dialog belongs to: the asking object's, else the one Kiv
// knows as active; null when neither is shown.
juce::Component *asking_window(object *asking)
{
    if (juce::Component *w = alert_window_of(asking))
        return w;
    auto *app = static_cast<t_kivobject *>(gensym("kiv")->thing);
    return alert_window_of(app ? app->activewindow : nullptr);
}

// Runs JUCE's own file browser modally; the chosen items, none when
// cancelled.
juce::Array<juce::File> run_browser(const char *title, short folder, int flags,
                                    const juce::FileFilter *filter, const char *initial,
                                    object *asking)
{
    juce::Array<juce::File> chosen;
    if (!kiv::app::have_display())
        return chosen;
    NativePanel panel;
    juce::File start = folder_file(folder);
    if (initial && *initial)
        start = (start == juce::File() ? juce::File::getCurrentWorkingDirectory() : start)
                    .getChildFile(juce::File::createLegalFileName(utf8(initial)));
    juce::FileBrowserComponent browser(flags, start, filter, nullptr);
    bool save = (flags & juce::FileBrowserComponent::saveMode) != 0;
    ChooserBox box(utf8(title), browser, save);
    // Centred on the window that asked, as alerts are; on the screen when
    // there is none.
    box.centreWithDefaultSize(asking_window(asking));
    if (!box.showAt(std::max(0, box.getX()), std::max(0, box.getY()), box.getWidth(),
                    box.getHeight()))
        return chosen;
    for (int i = 0; i < browser.getNumSelectedFiles(); i++)
        chosen.add(browser.getSelectedFile(i));
    return chosen;
}

// The chosen item as a folder id, a name and a type; links are followed as
// the dialog shows them. false when the path layer cannot name it.
bool describe(const juce::File &file, bool resolve, short *path, char *name, uint32_t *type)
{
    std::string p = file.getFullPathName().toStdString();
    if (resolve && file.isSymbolicLink()) {
        if (char *real = realpath(p.c_str(), nullptr)) {
            p = real;
            std::free(real);
        }
    }
    char filename[KIV_PATH_BUFSIZE] = {};
    pathid id = 0;
    if (path_frompotentialpathname(p.c_str(), &id, filename) != 0)
        return false;
    *path = id;
    std::strcpy(name, filename);
    if (type) {
        filetype t = 0;
        if (juce::File(juce::String::fromUTF8(p.c_str())).isDirectory())
            t = kTypeFolder;
        else if (getfiletype(filename, id, &t) != 0)
            t = 0;
        *type = t;
    }
    return true;
}

// A name chosen to save under that the path layer cannot name: its folder
// was deleted (or renamed) while the dialog was open. Nothing is saved, as
// when the dialog is cancelled, so the document keeps its changes; the
// user is told why, in the console and in an alert, not left to wonder.
void refuse_save(object *view, const juce::File &file)
{
    const juce::File folder = file.getParentDirectory();
    const std::string name = file.getFileName().toStdString();
    const std::string where = folder.getFullPathName().toStdString();
    char why[KIV_PATH_BUFSIZE + 64];
    if (folder.isDirectory())
        snprintf_tr(why, sizeof why, "Kiv cannot save into the folder %s.", where.c_str());
    else
        snprintf(why, sizeof why, "%s", kiv::app::save_failure(ENOENT, where).c_str());
    kiv_tellnotsaved(view, name.c_str(), why);
}

// Why a write into a folder found no folder: the nearest part of its path
// that exists tells. A file there means the path runs through a file; a
// folder that is itself there takes no new files (a system folder such as
// /proc answers so); otherwise the folder is gone.
std::string missing_folder(const std::string &folder)
{
    char why[KIV_PATH_BUFSIZE + 64];
    std::string p = folder;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (std::string at = p; !at.empty();) {
        struct stat st = {};
        if (stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                snprintf_tr(why, sizeof why, "%s is a file, not a folder.", at.c_str());
            else if (at == p)
                snprintf_tr(why, sizeof why, "The folder %s does not take new files.", p.c_str());
            else
                snprintf_tr(why, sizeof why, "The folder %s no longer exists.", p.c_str());
            return why;
        }
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos)
            break;
        at = slash == 0 ? (at == "/" ? std::string() : std::string("/")) : at.substr(0, slash);
    }
    return str_tr("Its folder no longer exists.");
}

juce::Array<juce::File> do_open(const char *title, short folder, const uint32_t *types, long count,
                                long flags)
{
    int bflags = juce::FileBrowserComponent::openMode;
    if (flags & KIV_OPENDIALOG_FILES)
        bflags |= juce::FileBrowserComponent::canSelectFiles;
    if (flags & KIV_OPENDIALOG_FOLDERS)
        bflags |= juce::FileBrowserComponent::canSelectDirectories;
    if (flags & KIV_OPENDIALOG_MULTIPLE)
        bflags |= juce::FileBrowserComponent::canSelectMultipleItems;
    PatternFilter filter(kiv::app::open_patterns(types, count));
    return run_browser(title && *title ? title : "Open", folder, bflags, &filter, nullptr,
                       nullptr);
}

// ----- hooks of the file and window layers -----

short hook_open_dialog(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                       short count)
{
    return short(cocoa_utils_openfiledialog(nullptr, 0, name, path, type, typelist,
                                            count > 0 ? count : 0, 0));
}

short hook_saveas(char *name, short *path, uint32_t *type, const uint32_t *typelist, short count)
{
    std::string initial = name ? name : "";
    return short(cocoa_utils_savedialog(nullptr, name, path, type, typelist,
                                        count > 0 ? count : 0, 0, initial.c_str()));
}

short hook_getfile(char *name, short *path, uint32_t *type, const uint32_t *typelist, short count,
                   short startpath, const char *message, const char *prompt)
{
    return short(cocoa_utils_openfiledialog(prompt && *prompt ? prompt : message, startpath, name,
                                            path, type, typelist, count > 0 ? count : 0, 0));
}

// The longest file name the file system takes.
constexpr size_t kFileNameMax = 255;

// A name typed with no suffix takes the chosen type's: the open dialog and
// the command line know a patcher by its suffix, and a patcher saved under
// a bare name could not be opened again. A file already there under the
// longer name is replaced only when the user says so, as the dialog itself
// asks for the name typed. False when the user keeps that file.
bool add_suffix(char *name, short path, uint32_t type)
{
    if (!name || !*name || !extension_of(name).empty())
        return true;
    const char **names = nullptr;
    long count = 0;
    cocoa_utils_ostype_to_cfbundletypes(type, &names, &count);
    const std::string ext = count > 0 ? cocoa_utils_cfbundletype_extension(names[0]) : "";
    if (names)
        sysmem_freeptr(names);
    const std::string typed(name);
    // "name." already ends in the dot.
    const std::string longer = typed + (typed.back() == '.' ? "" : ".") + ext;
    if (ext.empty() || longer.size() > kFileNameMax)
        return true;
    char full[KIV_PATH_BUFSIZE] = {};
    if (path_toabsolutesystempath(path, longer.c_str(), full) == 0 &&
        juce::File(utf8(full)).exists()) {
        char question[KIV_PATH_BUFSIZE + 128];
        snprintf_tr(question, sizeof question,
                    "There's already a file called: %s\n\nAre you sure you want to overwrite it?",
                    full);
        if (cocoa_utils_advise(nullptr, str_tr("File already exists"), question,
                               str_tr("Overwrite"), str_tr("Cancel"), nullptr, 1, 1, 1) != 1)
            return false;
    }
    std::strcpy(name, longer.c_str());
    return true;
}

short hook_savefile(char *name, short *path, uint32_t *type, const uint32_t *typelist, short count,
                    short startpath, const char *defaultname, const char *prompt,
                    const char *message, long autosuffix)
{
    std::string initial = defaultname && *defaultname ? defaultname : (name ? name : "");
    short chosen = 0;
    uint32_t chosentype = type ? *type : 0;
    const short r = short(cocoa_utils_savedialog(nullptr, name, &chosen, &chosentype, typelist,
                                                 count > 0 ? count : 0, startpath,
                                                 initial.c_str()));
    if (r != 0)
        return r;
    if (autosuffix && !add_suffix(name, chosen, chosentype))
        return 1;
    if (path)
        *path = chosen;
    if (type)
        *type = chosentype;
    return 0;
}

short hook_choosefolder(short *path, short startpath)
{
    char name[KIV_PATH_BUFSIZE] = {};
    short folder = 0;
    if (cocoa_utils_openfiledialog(nullptr, startpath, name, &folder, nullptr, nullptr, 0, 1))
        return 1;
    // A chosen folder is named by its own id when the path layer names it
    // so, else by its parent and its name.
    if (name[0]) {
        char full[KIV_PATH_BUFSIZE];
        pathid id = 0;
        char rest[KIV_PATH_BUFSIZE] = {};
        if (path_toabsolutesystempath(folder, name, full) == 0 &&
            path_frompathname(full, &id, rest) == 0 && !rest[0])
            folder = id;
    }
    *path = folder;
    return 0;
}

} // namespace

namespace kiv::app {

std::string save_failure(long err, const std::string &folder)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return str_tr("The file is read-only, or its folder may not be written to.");
    case EROFS:
        return str_tr("The disk is read-only.");
    case ENOSPC:
    case EDQUOT:
        return str_tr("The disk is full.");
    case ENOENT:
    case ENOTDIR:
        return missing_folder(folder);
    case EISDIR:
        return str_tr("A folder has that name.");
    case EINVAL:
        return str_tr("Something that is not a file has that name.");
    default:
        return std::string(err > 0 ? std::strerror(int(err))
                                   : str_tr("The document could not be written")) +
               ".";
    }
}

bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d)
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

long alert_escape_answer(const char *button1, const char *button2, const char *button3)
{
    if (button1 && std::strcmp(button1, "Cancel") == 0)
        return 1;
    if (button2 && std::strcmp(button2, "Cancel") == 0)
        return 3;
    if (button3 && std::strcmp(button3, "Cancel") == 0)
        return 2;
    return (button3 && *button3) ? 2 : 3;
}

std::vector<std::string> save_typenames(const uint32_t *types, long count, const char *initial)
{
    std::vector<std::string> names;
    if (!types || count < 1 || (count == 1 && types[0] == kTypeText) || types[0] == 0)
        return names;
    for (long i = 0; i < count; i++) {
        const char **found = nullptr;
        long n = 0;
        cocoa_utils_ostype_to_cfbundletypes(types[i], &found, &n);
        if (n == 0)
            names.push_back(ostype_text(types[i]));
        for (long j = 0; j < n; j++)
            names.emplace_back(found[j]);
        if (found)
            sysmem_freeptr(found);
    }
    std::string ext = extension_of(initial ? initial : "");
    if (names.size() > 1 && !ext.empty()) {
        for (size_t i = 0; i < names.size(); i++) {
            if (ext == cocoa_utils_cfbundletype_extension(names[i].c_str())) {
                std::swap(names[0], names[i]);
                break;
            }
        }
    }
    return names;
}

uint32_t save_chosentype(const std::vector<std::string> &names, const uint32_t *types, long count,
                         const std::string &filename)
{
    if (names.empty())
        return (types && count > 0) ? types[0] : 0;
    // JUCE's chooser offers no type list: the name's extension picks the
    // type, as choosing it in a list would have.
    std::string ext = extension_of(filename);
    for (const auto &n : names)
        if (!ext.empty() && ext == cocoa_utils_cfbundletype_extension(n.c_str()))
            return cocoa_utils_cfbundletype_to_ostype(n.c_str());
    return cocoa_utils_cfbundletype_to_ostype(names[0].c_str());
}

std::vector<std::string> open_patterns(const uint32_t *types, long count)
{
    char *text = nullptr;
    cocoa_utils_typestopatterns(types, count, &text);
    std::vector<std::string> out;
    std::string all = text ? text : "";
    if (text)
        sysmem_freeptr(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        size_t a = item.find_first_not_of(" \t\r\n");
        size_t b = item.find_last_not_of(" \t\r\n");
        if (a != std::string::npos)
            out.push_back(item.substr(a, b - a + 1));
        start = end + 1;
    }
    return out;
}

bool open_shows(const std::vector<std::string> &patterns, const std::string &path)
{
    if (patterns.empty())
        return true;
    // Matched ignoring case, as the desktop's own panels do; JUCE's wildcard
    // filter would follow the file system's case rules instead.
    auto matches = [&](const juce::String &text) {
        for (const auto &p : patterns)
            if (text.matchesWildcard(juce::String::fromUTF8(p.c_str()), true))
                return true;
        return false;
    };
    juce::File f(juce::String::fromUTF8(path.c_str()));
    if (matches(f.getFileName()))
        return true;
    if (f.isSymbolicLink()) {
        char *real = realpath(path.c_str(), nullptr);
        if (!real)
            return false;
        juce::File target(juce::String::fromUTF8(real));
        std::free(real);
        return target.isDirectory() || matches(target.getFullPathName());
    }
    return f.isDirectory();
}

} // namespace kiv::app

extern "C" {

long cocoa_utils_advise(object *view, const char *message, const char *informative,
                        const char *button1, const char *button2, const char *button3,
                        long enable1, long enable2, long enable3)
{
    if (!button1)
        button1 = "OK";
    long escape = kiv::app::alert_escape_answer(button1, button2, button3);
    if (!kiv::app::have_display()) {
        log_alert(message, informative);
        return escape;
    }
    Alert w(utf8(message), utf8(informative), alert_window_of(view));
    w.addButton(utf8(button1), 1);
    if (button2)
        w.addButton(utf8(button2), 3);
    if (button3)
        w.addButton(utf8(button3), 2);
    for (auto *c : w.getChildren()) {
        if (auto *b = dynamic_cast<juce::TextButton *>(c)) {
            int id = b->getCommandID();
            b->setEnabled(id == 1 ? enable1 != 0 : id == 3 ? enable2 != 0 : enable3 != 0);
        }
    }
    w.setEscapeKeyCancels(true);
    int r = w.runModalLoop();
    return (r == 1 || r == 2 || r == 3) ? r : escape;
}

void kiv_tellnotsaved(object *view, const char *name, const char *why)
{
    error("%s was not saved: %s", name, why);
    char message[KIV_PATH_BUFSIZE + 64];
    snprintf_tr(message, sizeof message, "%s was not saved.", name);
    // Through the alert hook, as the window's own questions go, so that a
    // session whose alerts are answered by a script answers this one too.
    g_kiv_hooks.alert_show(view, message, why, nullptr, nullptr, nullptr);
}

long cocoa_utils_alert_show(object *window, const char *text, const char *explanation,
                            const char *button1, const char *button2, const char *button3)
{
    return cocoa_utils_advise(window, text, explanation, button1, button2, button3, 1, 1, 1);
}

long cocoa_utils_textdialog(const char *message, const char *initial, void *, char **out)
{
    if (!kiv::app::have_display())
        return 0;
    // The editor outlives the window that shows it.
    constexpr int kFieldWidth = 200, kFieldHeight = 24;
    juce::TextEditor editor("text");
    editor.setSize(kFieldWidth, kFieldHeight);
    editor.setText(utf8(initial), false);
    juce::AlertWindow w(utf8(message), {}, juce::MessageBoxIconType::NoIcon);
    w.addCustomComponent(&editor);
    w.addButton(utf8(str_tr("OK")), 1, juce::KeyPress(juce::KeyPress::returnKey));
    w.addButton(utf8(str_tr("Cancel")), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    editor.onReturnKey = [&w] { w.exitModalState(1); };
    editor.onEscapeKey = [&w] { w.exitModalState(0); };
    w.enterModalState(true);
    editor.grabKeyboardFocus();
    editor.selectAll();
    int r = w.runModalLoop();
    w.removeCustomComponent(0);
    if (r != 1)
        return 0;
    std::string text = editor.getText().toStdString();
    auto *block = static_cast<char *>(sysmem_newptrclear(long(text.size() + 1)));
    if (!block)
        return 0;
    std::memcpy(block, text.data(), text.size());
    if (out)
        *out = block;
    else
        sysmem_freeptr(block);
    return 1;
}

long cocoa_utils_savedialog(object *view, char *name, short *path, uint32_t *type,
                            const uint32_t *types, long count, short folder, const char *initial)
{
    std::vector<std::string> names = kiv::app::save_typenames(types, count, initial);
    int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Array<juce::File> chosen = run_browser("Save", folder, flags, nullptr, initial, view);
    if (chosen.isEmpty())
        return -1;
    short id = 0;
    char filename[KIV_PATH_BUFSIZE] = {};
    if (!describe(chosen[0], false, &id, filename, nullptr)) {
        refuse_save(view, chosen[0]);
        return -1;
    }
    if (name)
        std::strcpy(name, filename);
    if (path)
        *path = id;
    if (type && (!names.empty() || count > 0))
        *type = kiv::app::save_chosentype(names, types, count, filename);
    return 0;
}

long cocoa_utils_openfiledialog(const char *title, short folder, char *name, short *path,
                                uint32_t *type, const uint32_t *types, long count, long folders)
{
    juce::Array<juce::File> chosen =
        do_open(title, folder, types, count, folders ? KIV_OPENDIALOG_FOLDERS : KIV_OPENDIALOG_FILES);
    if (chosen.isEmpty())
        return 1;
    char filename[KIV_PATH_BUFSIZE] = {};
    short id = 0;
    if (!describe(chosen[0], true, &id, filename, type))
        return 1;
    if (name)
        std::strcpy(name, filename);
    if (path)
        *path = id;
    return 0;
}

long cocoa_utils_openmultiplefiledialog(const char *title, short folder, void **list, void *,
                                        const uint32_t *types, long count, long flags)
{
    if (list)
        *list = nullptr;
    juce::Array<juce::File> chosen = do_open(title, folder, types, count, flags);
    if (chosen.isEmpty())
        return 1;
    _linklist *l = linklist_new();
    if (!l)
        return 1;
    linklist_flags(l, 4);  // the records are memory blocks the list frees
    for (const auto &f : chosen) {
        auto *rec = static_cast<kiv_chosenfile *>(sysmem_newptrclear(long(sizeof(kiv_chosenfile))));
        if (!rec)
            break;
        char filename[KIV_PATH_BUFSIZE] = {};
        if (!describe(f, true, &rec->path, filename, &rec->type)) {
            sysmem_freeptr(rec);
            continue;
        }
        strncpy_zero(rec->name, filename, KIV_CHOSENFILE_NAMESIZE);
        linklist_append(l, rec);
    }
    linklist_readonly(l, 1);
    if (list)
        *list = l;
    else
        object_free(l);
    return 0;
}

void cocoa_utils_typestopatterns(const uint32_t *types, long count, char **out)
{
    std::string text;
    for (long i = 0; types && i < count; i++) {
        symbol *suffixes[FILEFORMAT_MAX_SUFFIXES];
        long n = 0;
        fileformat_typetosuffix(types[i], suffixes, &n);
        for (long j = 0; j < n; j++) {
            text += text.empty() ? "*" : ",*";
            text += suffixes[j]->name;
        }
    }
    std::replace(text.begin(), text.end(), ',', ';');
    std::replace(text.begin(), text.end(), ':', ';');
    auto *block = static_cast<char *>(sysmem_newptrclear(long(text.size() + 1)));
    if (block)
        std::memcpy(block, text.data(), text.size());
    if (out)
        *out = block;
    else if (block)
        sysmem_freeptr(block);
}

void cocoa_utils_ostype_to_cfbundletypes(uint32_t type, const char ***names, long *count)
{
    std::vector<const char *> found;
    std::string t = ostype_text(type);
    for (const auto &d : kDocumentTypes)
        for (const char *const *o = d.ostypes; *o; o++)
            if (t == *o)
                found.push_back(d.name);
    const char **out = nullptr;
    if (!found.empty()) {
        out = static_cast<const char **>(sysmem_newptr(long(found.size() * sizeof(char *))));
        if (out)
            std::copy(found.begin(), found.end(), out);
    }
    if (names)
        *names = out;
    else if (out)
        sysmem_freeptr(out);
    if (count)
        *count = out ? long(found.size()) : 0;
}

const char *cocoa_utils_cfbundletype_extension(const char *name)
{
    const DocumentType *d = find_doctype(name);
    if (!d || !d->extensions[0])
        return "";
    static_assert(sizeof("kivsnap") <= kExtensionMax, "table extensions fit the callers' buffers");
    return d->extensions[0];
}

uint32_t cocoa_utils_cfbundletype_to_ostype(const char *name)
{
    if (const DocumentType *d = find_doctype(name))
        return d->ostypes[0] ? cocoa_utils_string_to_ostype(d->ostypes[0]) : 0;
    if (name && *name && std::strlen(name) <= 4)
        return cocoa_utils_string_to_ostype(name);
    return 0;
}

uint32_t cocoa_utils_string_to_ostype(const char *text)
{
    if (!text)
        return 0;
    uint32_t t = 0;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < 4; i++)
        t = (t << 8) | (i < n ? uint8_t(text[i]) : uint8_t(' '));
    return t;
}

long cocoa_utils_run_as_admin(const char *)
{
    return 0;
}

// The text of a caller's name or password buffer, read no further than
// its size and never cut inside a character.
static juce::String buffer_text(const char *buffer)
{
    const long length = long(strnlen(buffer, JDIALOG_NAMEPASSWORD_SIZE - 1));
    return juce::String::fromUTF8(buffer,
                                  int(charset_utf8_fit(buffer, length, JDIALOG_NAMEPASSWORD_SIZE - 1)));
}

long jdialog_showtext(const char *message, const char *initial, void *ignored, char **out)
{
    if (g_kiv_testing_dialogsuppress)
        return 0;
    return cocoa_utils_textdialog(message, initial, ignored, out);
}

long jdialog_getnameandpassword(char *name, char *password)
{
    return jdialog_getnameandpasswordandremember(name, password, nullptr);
}

long jdialog_getnameandpasswordandremember(char *name, char *password, long *remember)
{
    if (!name || !password || !kiv::app::have_display())
        return 0;
    kiv::window::NameAndPassword io;
    io.name = buffer_text(name);
    io.password = buffer_text(password);
    io.hasRemember = remember != nullptr;
    io.remember = remember && *remember;
    if (!kiv::window::nameandpassword_run(io))
        return 0;
    charset_utf8_copycut(io.name.toRawUTF8(), name, JDIALOG_NAMEPASSWORD_SIZE);
    charset_utf8_copycut(io.password.toRawUTF8(), password, JDIALOG_NAMEPASSWORD_SIZE);
    if (remember)
        *remember = io.remember ? 1 : 0;
    return 1;
}

long cocoa_utils_nativepanel(void)
{
    return s_nativepanel;
}

void cocoa_utils_installdialogs(void)
{
    g_kiv_hooks.alert_show = cocoa_utils_alert_show;
    g_kiv_hooks.open_dialog = hook_open_dialog;
    g_kiv_hooks.saveasdialog_extended = hook_saveas;
    g_kiv_hooks.jdialog_getfile = hook_getfile;
    g_kiv_hooks.jdialog_savefile = hook_savefile;
    g_kiv_hooks.jdialog_choosefolder = hook_choosefolder;
    g_kiv_hooks.jdialog_showtext = jdialog_showtext;
}

} // extern "C"
