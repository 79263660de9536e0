// The system clipboard: text through JUCE, images through Kiv's own
// selection code, the change count through XFixes.
#include "app/clipboard.h"

#include "app/clipboardimage.h"
#include "graphics/jgraphics_juce.h"

#include "app/dialogs.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstring>
#include <string>

extern "C" {
int32_t s_system_clipboard_patcher_context = 0;
}

namespace {

enum class Backing { Unknown, Memory, System };
Backing s_backing = Backing::Unknown;
std::string s_memory;
juce::Image s_memory_image;
long s_changes = 0;
bool s_warned = false;

// A display connection of our own on which XFixes reports every new owner
// of CLIPBOARD; its events are read when the message loop sees the
// connection readable, and whenever the count is asked for.
Display *s_watch = nullptr;
int s_fixes_event = 0;
bool s_watch_tried = false;

void drain_watch()
{
    if (!s_watch)
        return;
    while (XPending(s_watch) > 0) {
        XEvent ev;
        XNextEvent(s_watch, &ev);
        if (ev.type == s_fixes_event + XFixesSelectionNotify)
            s_changes++;
    }
}

void start_watch()
{
    if (s_watch_tried)
        return;
    s_watch_tried = true;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return;
    int error_base = 0;
    if (!XFixesQueryExtension(d, &s_fixes_event, &error_base)) {
        XCloseDisplay(d);
        return;
    }
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
    XFlush(d);
    s_watch = d;
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(d), [](int) { drain_watch(); });
}

bool memory()
{
    if (s_backing == Backing::Unknown)
        s_backing = kiv::app::have_display() ? Backing::System : Backing::Memory;
    if (s_backing == Backing::System)
        start_watch();
    return s_backing == Backing::Memory;
}

long s_reads = 0;

std::string read_text()
{
    s_reads++;
    if (memory())
        return s_memory;
    // JUCE would ask Kiv's own image window, which answers only from the
    // message loop JUCE's wait does not run: no text, said at once.
    if (kiv::app::clipimage::owned())
        return {};
    return juce::SystemClipboard::getTextFromClipboard().toStdString();
}

void put_text(const char *text, long len)
{
    std::string t = (text && len > 0) ? std::string(text, size_t(len)) : std::string();
    s_changes++;
    if (memory()) {
        s_memory = t;
        s_memory_image = {};
        return;
    }
    if (long(t.size()) > kiv::app::kClipboardServedMax && !s_warned) {
        s_warned = true;
        warn("clipboard: text of %ld bytes pastes in Kiv only; other programs get at most %ld",
             long(t.size()), kiv::app::kClipboardServedMax);
    }
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(t.data(), int(t.size())));
    // JUCE leaves the ownership request in Xlib's output buffer; a program
    // pasting right away would find no owner. Asking who owns the
    // selection is a round trip, which sends it (and reads nothing: the
    // owner is us, so JUCE answers from its own copy).
    (void)juce::SystemClipboard::getTextFromClipboard();
    kiv::app::clipimage::text_put();
}

} // namespace

namespace kiv::app {

void clipboard_use_memory(bool use)
{
    s_backing = use ? Backing::Memory : Backing::System;
}

long clipboard_reads()
{
    return s_reads;
}

} // namespace kiv::app

extern "C" {

long systemclip_gettext(long *len, char **handle)
{
    if (!len && !handle)
        return -1;
    std::string text = read_text();
    if (len)
        *len = long(text.size());
    if (!handle)
        return -1;
    if (sysmem_resizehandle(handle, long(text.size() + 1)) != 0)
        return -1;
    std::memcpy(*handle, text.c_str(), text.size() + 1);
    return 0;
}

long systemclip_puttext(const char *text, long len)
{
    put_text(text, len);
    return 0;
}

long systemclip_puttext_open(const char *text, long len)
{
    put_text(text, len);
    return 0;
}

long systemclip_getimage(char **handle)
{
    // Without a handle only the offer is asked for: no image is brought.
    if (!handle)
        return (memory() ? s_memory_image.isValid() : kiv::app::clipimage::offered()) ? 0 : -1;
    juce::Image image = memory() ? s_memory_image : kiv::app::clipimage::read();
    if (!image.isValid())
        return -1;
    t_jsurface *surface = jgraphics_image_surface_create_from_juce_image(image);
    if (!surface)
        return -1;
    *reinterpret_cast<t_jsurface **>(handle) = surface;
    return 0;
}

long systemclip_putimage(_jsurface *surface)
{
    juce::Image image = jgraphics_image_from_surface(surface);
    if (!image.isValid())
        return -1;
    if (memory()) {
        s_memory_image = image.createCopy();
        s_memory.clear();
    } else if (!kiv::app::clipimage::put(image)) {
        return -1;
    }
    s_changes++;
    return 0;
}

long systemclip_clear(void)
{
    return -1;
}

void systemclip_beginpatchercontext(void)
{
    s_system_clipboard_patcher_context++;
}

void systemclip_endpatchercontext(void)
{
    s_system_clipboard_patcher_context--;
}

long systemclip_changenumber(void)
{
    return cocoa_utils_pasteboardchangenumber();
}

long systemclip_privatechangenumber(void)
{
    return 0;
}

long cocoa_utils_pasteboardchangenumber(void)
{
    if (!memory())
        drain_watch();
    return s_changes;
}

} // extern "C"
