// Window order, folders and settings, the cursor and relaunching.
#include "app/sysqueries.h"

#include "app/dialogs.h"
#include "app/menubar.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/translation.h"
#include "files/translation_internal.h"
#include "kernel/dispatch.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "platform/linuxfs.h"
#include "platform/spawn.h"
#include "window/toplevelwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The helper's name, built beside the executable (app/CMakeLists.txt).
constexpr const char *kRelaunchHelper = "kiv-relaunch";

// Holds 1 or 0. Written in cocoa_utils_showmenubar alone, and read back through
// cocoa_utils_menubarshown.
long s_menubarshown = 1;
// Hides not yet matched by a show. It does not go below 0, and the mouse source is touched just
// when it leaves 0 or comes back to it.
long s_cursorhides = 0;

// The shown windows, back to front (JUCE keeps its desktop list so).
std::vector<juce::Component *> windows()
{
    std::vector<juce::Component *> out;
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        juce::Component *c = desktop.getComponent(i);
        if (c && c->isVisible())
            out.push_back(c);
    }
    return out;
}

// The view may be any component inside a window, so it is first mapped to its top-level component.
// -1 stands for a null view as well as for a window not in the list.
long index_of(const std::vector<juce::Component *> &list, void *view)
{
    if (!view)
        return -1;
    auto *c = static_cast<juce::Component *>(view)->getTopLevelComponent();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == c)
            return long(i);
    return -1;
}

char *copy_block(const std::string &text)
{
    // The block comes cleared and one byte longer than the text, so the copied text is already
    // terminated.
    auto *b = static_cast<char *>(sysmem_newptrclear(long(text.size() + 1)));
    if (b)
        std::memcpy(b, text.data(), text.size());
    return b;
}

void folder_id(const std::string &folder, short *out)
{
    if (folder.empty() || !out)
        return;
    pathid id = 0;
    // A name left empty means the whole path was taken as a folder. If a file name remains or the
    // lookup fails, *out keeps what the caller put there.
    char name[KIV_PATH_BUFSIZE] = {};
    if (path_frompathname(folder.c_str(), &id, name) == 0 && !name[0])
        *out = id;
}

std::string kept_variable(const char *name)
{
    // The "=" belongs to the prefix so that LANG does not match an entry such as "LANGUAGE=de". An
    // unset variable and an empty one both give an empty string.
    std::string prefix = std::string(name) + "=";
    for (const auto &v : kiv::platform::kept_environment())
        if (v.compare(0, prefix.size(), prefix) == 0)
            return v.substr(prefix.size());
    return {};
}

} // namespace

namespace kiv::app {

pid_t relaunch_start(const std::string &helper, const std::string &executable, pid_t pid)
{
    if (helper.empty() || access(helper.c_str(), X_OK) != 0)
        return -1;
    return kiv::platform::spawn_process({helper, executable, std::to_string(long(pid))});
}

long first_weekday_of(const std::string &name)
{
    locale_t loc = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
    if (!loc)
        return 1;
    // Copied out before freelocale, as the pointer from nl_langinfo_l may not be used once the
    // locale is freed.
    int first = static_cast<unsigned char>(*nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc));
    // The first weekday counts from the locale's week-start date, a Sunday
    // (19971130) in most locales and a Monday (19971201) in some.
    union {
        const char *text;
        unsigned int date;
    } start;
    // glibc returns this item as a number carried in the pointer itself, not as the address of a
    // text. The union reads that number, and the pointer must not be followed.
    start.text = nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc);
    freelocale(loc);
    int base = start.date == 19971201 ? 1 : 0;
    if (first < 1 || first > 7)
        return 1;
    // Worked through: first 2 with base 0 gives (1 % 7) + 1 = 2, Monday; first 1 with base 1 gives
    // the same 2; first 7 with base 1 wraps to (7 % 7) + 1 = 1, Sunday.
    return ((first - 1 + base) % 7) + 1;
}

} // namespace kiv::app

extern "C" {

void *cocoa_utils_topwindow(void)
{
    auto list = windows();
    return list.empty() ? nullptr : list.back();
}

void *cocoa_utils_bottomwindow(void)
{
    auto list = windows();
    return list.empty() ? nullptr : list.front();
}

void *cocoa_utils_nextwindow(void *view)
{
    auto list = windows();
    long i = index_of(list, view);
    // The list runs back to front, so the window behind is one index lower. Index 0 (the backmost)
    // and -1 (not shown) both answer null.
    return i > 0 ? list[size_t(i - 1)] : nullptr;
}

void *cocoa_utils_prevwindow(void *view)
{
    auto list = windows();
    long i = index_of(list, view);
    if (i < 0)
        return nullptr;
    // A found index means the list is not empty, so size() - 1 cannot wrap round here.
    if (size_t(i) == list.size() - 1)
        return list.front();
    return list[size_t(i + 1)];
}

void cocoa_utils_zoom(void *view)
{
    if (!view)
        return;
    auto *top = static_cast<juce::Component *>(view)->getTopLevelComponent();
    // A ResizableWindow keeps its own full-screen state and is asked first; other top-level
    // components go through their native peer, and one without a peer is left alone.
    if (auto *w = dynamic_cast<juce::ResizableWindow *>(top))
        w->setFullScreen(!w->isFullScreen());
    else if (auto *peer = top->getPeer())
        peer->setFullScreen(!peer->isFullScreen());
}

void cocoa_utils_miniaturizeall(void)
{
    // windows() returns its own list, so a change in the desktop's order during the loop does not
    // make it skip a window.
    for (auto *c : windows())
        kiv::window::set_minimised(*c, true);
}

void cocoa_utils_setproxyicon(void *, const char *)
{
}

void cocoa_utils_updatewindowsmenu(void)
{
}

void cocoa_utils_appsupportfolderpath(short *out)
{
    folder_id(kiv::platform::data_home(), out);
}

void cocoa_utils_usersharedfolderpath(short *out)
{
    folder_id(kiv::platform::shared_data_folder(), out);
}

void cocoa_utils_getpreferredlanguage(char **code, char **name)
{
    translation_getpreferredlanguage(code, name);
}

void cocoa_utils_getnameforlanguagecode(const char *code, char **name)
{
    if (!name)
        return;
    if (!code) {
        *name = nullptr;
        return;
    }
    const char *display = kiv::files::language_displayname(code);
    *name = copy_block(display ? display : code);
}

long cocoa_utils_getfirstweekday(void)
{
    // This is the POSIX order of precedence. The first variable with a value decides, even if its
    // locale is not installed; the later ones are not tried then.
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        std::string value = kept_variable(var);
        if (!value.empty())
            return kiv::app::first_weekday_of(value);
    }
    return 1;
}

long cocoa_utils_getscrollbarpreference(void)
{
    return 1;
}

void cocoa_utils_showmenubar(long flag)
{
    // Set before jm_updatebars, so that code asking for the state during the update gets the new
    // one.
    s_menubarshown = flag ? 1 : 0;
    jm_updatebars();
}

long cocoa_utils_menubarshown(void)
{
    return s_menubarshown;
}

long cocoa_utils_runninglion(void)
{
    return 0;
}

void cocoa_utils_hidecursor(void)
{
    // The count comes first in the test so that it rises even without a display, which keeps later
    // shows paired with their hides.
    if (s_cursorhides++ == 0 && kiv::app::have_display())
        juce::Desktop::getInstance().getMainMouseSource().hideCursor();
}

void cocoa_utils_showcursor(void)
{
    // A show without a hide is ignored. After two hides the count is 2; the first show makes it 1
    // and the second makes it 0 and reveals the cursor.
    if (s_cursorhides > 0 && --s_cursorhides == 0 && kiv::app::have_display())
        juce::Desktop::getInstance().getMainMouseSource().revealCursor();
}

void cocoa_utils_outputdebugstring(const char *text)
{
    std::fprintf(stderr, "%s\n", text ? text : "");
}

void cocoa_utils_editmenustatus(void)
{
    post("menu mode %ld", cocoa_utils_nativepanel());
}

long cocoa_utils_relaunchkiv(void)
{
    std::string exe = kiv::platform::executable_path();
    if (exe.empty())
        return -1;
    // Keeps the folder with its slash: "/opt/kiv/kiv" becomes "/opt/kiv/kiv-relaunch".
    std::string helper = exe.substr(0, exe.find_last_of('/') + 1) + kRelaunchHelper;
    // The helper must be running before "quit" is sent; if it cannot start, the application stays
    // open.
    if (kiv::app::relaunch_start(helper, exe, getpid()) < 0)
        return -1;
    if (auto *k = static_cast<object *>(gensym("kiv")->thing))
        object_method_typed(k, gensym("quit"), 0, nullptr, nullptr);
    return 0;
}

void *kiv_relaunchkiv(struct t_kivobject *)
{
    cocoa_utils_relaunchkiv();
    return nullptr;
}

void *kiv_hidemenubar(struct t_kivobject *)
{
    cocoa_utils_showmenubar(0);
    return nullptr;
}

void *kiv_showmenubar(struct t_kivobject *)
{
    cocoa_utils_showmenubar(1);
    return nullptr;
}

// The message shares its count with direct calls of cocoa_utils_hidecursor, so either kind of show
// can undo it.
void *kiv_hidecursor(struct t_kivobject *)
{
    cocoa_utils_hidecursor();
    return nullptr;
}

void *kiv_showcursor(struct t_kivobject *)
{
    cocoa_utils_showcursor();
    return nullptr;
}

void *kiv_editmenustatus(struct t_kivobject *)
{
    cocoa_utils_editmenustatus();
    return nullptr;
}

} // extern "C"
