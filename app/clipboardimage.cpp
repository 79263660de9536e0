// Images on the CLIPBOARD selection, spoken to the X server directly.
#include "app/clipboardimage.h"

#include "graphics/imagecodec.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the image targets are tried in; the first the owner offers wins.
// No BMP: Kiv has no decoder for it.
const char *const kAtomNames[] = {"CLIPBOARD", "TARGETS",    "INCR",     "KIV_CLIPBOARD_IMAGE",
                                  "image/png", "image/jpeg", "image/gif"};
enum { kClipboard, kTargets, kIncr, kProperty, kPng, kJpeg, kGif, kAtomCount };

// The most any transfer may bring: what one decoded image may take.
constexpr size_t kMaxBytes = kiv::graphics::codec::kMaxRequest;

Display *s_display = nullptr;
Window s_window = 0;
Atom s_atoms[kAtomCount];
bool s_tried = false;

// The PNG served while Kiv owns the selection, and the image it came from
// (what Kiv itself reads back).
juce::MemoryBlock s_png;
juce::Image s_image;

// The window through which JUCE holds the text Kiv put. JUCE answers it
// only from the message loop, which a read here does not run: asked, it
// would keep us waiting the whole bound for nothing.
Window s_text_window = None;

void answer(const XSelectionRequestEvent &req)
{
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.display = req.display;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.time = req.time;
    n.property = None;
    // Clients older than the current conventions name no property.
    const Atom property = req.property != None ? req.property : req.target;
    // One request carries at most this much; a larger PNG is refused
    // rather than sent in increments.
    long units = XExtendedMaxRequestSize(s_display);
    if (units == 0)
        units = XMaxRequestSize(s_display);
    const size_t most = size_t(units) * 4 - 1024;
    if (req.selection == s_atoms[kClipboard] && s_png.getSize() > 0) {
        if (req.target == s_atoms[kTargets]) {
            Atom list[] = {s_atoms[kTargets], s_atoms[kPng]};
            XChangeProperty(s_display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(list), 2);
            n.property = property;
        } else if (req.target == s_atoms[kPng] && s_png.getSize() <= most) {
            XChangeProperty(s_display, req.requestor, property, s_atoms[kPng], 8, PropModeReplace,
                            static_cast<const unsigned char *>(s_png.getData()),
                            int(s_png.getSize()));
            n.property = property;
        }
    }
    XSendEvent(s_display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&n));
    XFlush(s_display);
}

void handle(XEvent &ev)
{
    if (ev.type == SelectionRequest) {
        answer(ev.xselectionrequest);
    } else if (ev.type == SelectionClear && ev.xselectionclear.selection == s_atoms[kClipboard] &&
               XGetSelectionOwner(s_display, s_atoms[kClipboard]) != s_window) {
        // (A notice that came before Kiv took the selection again is old.)
        s_png.reset();
        s_image = {};
    }
}

// Every event already queued or readable: requests to serve, the news
// that another program took the selection.
void serve_pending()
{
    if (!s_display)
        return;
    while (XPending(s_display) > 0) {
        XEvent ev;
        XNextEvent(s_display, &ev);
        handle(ev);
    }
}

bool open_display()
{
    if (s_tried)
        return s_display != nullptr;
    s_tried = true;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XInternAtoms(d, const_cast<char **>(kAtomNames), kAtomCount, False, s_atoms);
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    s_window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attrs);
    XFlush(d);
    s_display = d;
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(d), [](int) { serve_pending(); });
    return true;
}

struct Match {
    int type;
    Atom atom; // the property of a PropertyNotify
};

Bool matches(Display *, XEvent *ev, XPointer arg)
{
    const auto *m = reinterpret_cast<const Match *>(arg);
    if (ev->type != m->type || ev->xany.window != s_window)
        return False;
    if (m->type == PropertyNotify)
        return ev->xproperty.atom == m->atom && ev->xproperty.state == PropertyNewValue;
    return True;
}

// Waits for the event, at most kWaitMs and never past the end of the
// read. Other events stay queued for serve_pending.
bool wait_for(const Match &m, Clock::time_point end, XEvent *out)
{
    const auto give_up =
        std::min(end, Clock::now() + std::chrono::milliseconds(kiv::app::clipimage::kWaitMs));
    for (;;) {
        if (XCheckIfEvent(s_display, out, matches,
                          reinterpret_cast<XPointer>(const_cast<Match *>(&m))))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(s_display), POLLIN, 0};
        poll(&p, 1, int(left) + 1);
        XEventsQueued(s_display, QueuedAfterReading);
    }
}

struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes; // format 32 items are longs, as Xlib gives them
    unsigned long items = 0;
};

// Reads and deletes the property on our window; false (the property
// deleted unread) when it would take more than room bytes here, where Xlib
// widens each 32-bit item to a long.
bool take_property(Property *out, size_t room)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // First its size alone.
    if (XGetWindowProperty(s_display, s_window, s_atoms[kProperty], 0, 0, False, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success)
        return false;
    if (data)
        XFree(data);
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    const size_t server_unit = size_t(format ? format / 8 : 1);
    if (after / server_unit > room / unit) {
        XDeleteProperty(s_display, s_window, s_atoms[kProperty]);
        return false;
    }
    data = nullptr;
    if (XGetWindowProperty(s_display, s_window, s_atoms[kProperty], 0, long((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success)
        return false;
    out->type = type;
    out->format = format;
    out->items = items;
    if (data)
        out->bytes.assign(data, data + items * unit);
    if (data)
        XFree(data);
    return true;
}

// Asks the owner to convert CLIPBOARD to the target and brings the answer
// over, following an incremental transfer.
bool convert(Atom target, Clock::time_point end, Property *out)
{
    XDeleteProperty(s_display, s_window, s_atoms[kProperty]);
    XConvertSelection(s_display, s_atoms[kClipboard], target, s_atoms[kProperty], s_window,
                      CurrentTime);
    XFlush(s_display);
    XEvent ev;
    if (!wait_for({SelectionNotify, None}, end, &ev) || ev.xselection.property == None)
        return false;
    // The owner's setting of the property came before its notice; that
    // news is not a chunk.
    XEvent stale;
    Match set{PropertyNotify, s_atoms[kProperty]};
    while (XCheckIfEvent(s_display, &stale, matches, reinterpret_cast<XPointer>(&set)))
        ;
    if (!take_property(out, kMaxBytes))
        return false;
    if (out->type != s_atoms[kIncr])
        return true;
    // Deleting the INCR property asked for the first chunk; an empty chunk
    // ends the transfer.
    std::vector<unsigned char> all;
    out->type = None;
    for (;;) {
        XFlush(s_display);
        if (!wait_for(set, end, &ev))
            return false;
        Property chunk;
        if (!take_property(&chunk, kMaxBytes - all.size()))
            return false;
        if (chunk.bytes.empty()) {
            out->bytes = std::move(all);
            out->format = 8;
            out->items = out->bytes.size();
            return true;
        }
        out->type = chunk.type;
        all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
}

// The first image target the owner offers, or None.
Atom image_target(Clock::time_point end)
{
    Property targets;
    if (!convert(s_atoms[kTargets], end, &targets) || targets.format != 32)
        return None;
    const auto *list = reinterpret_cast<const long *>(targets.bytes.data());
    for (int want : {kPng, kJpeg, kGif})
        for (unsigned long i = 0; i < targets.items; i++)
            if (Atom(list[i]) == s_atoms[want])
                return s_atoms[want];
    return None;
}

// Who owns CLIPBOARD: None, our window, or another program's.
Window owner()
{
    if (!open_display())
        return None;
    serve_pending();
    return XGetSelectionOwner(s_display, s_atoms[kClipboard]);
}

} // namespace

namespace kiv::app::clipimage {

bool owned()
{
    return owner() == s_window && s_window != 0 && s_image.isValid();
}

void text_put()
{
    if (open_display())
        s_text_window = XGetSelectionOwner(s_display, s_atoms[kClipboard]);
}

bool offered()
{
    const Window w = owner();
    if (w == None || w == s_text_window)
        return false;
    if (w == s_window)
        return s_image.isValid();
    const Atom target = image_target(Clock::now() + std::chrono::milliseconds(kReadMs));
    serve_pending();
    return target != None;
}

juce::Image read()
{
    const Window w = owner();
    if (w == None || w == s_text_window)
        return {};
    if (w == s_window)
        return s_image.isValid() ? s_image.createCopy() : juce::Image();
    const auto end = Clock::now() + std::chrono::milliseconds(kReadMs);
    juce::Image image;
    const Atom target = image_target(end);
    Property data;
    if (target != None && convert(target, end, &data) && data.format == 8)
        image = kiv_image_decode(data.bytes.data(), data.bytes.size());
    serve_pending();
    return image;
}

bool put(const juce::Image &image)
{
    if (!image.isValid() || !open_display())
        return false;
    juce::MemoryBlock png = kiv_image_encode_png(image, 0);
    if (png.getSize() == 0)
        return false;
    XSetSelectionOwner(s_display, s_atoms[kClipboard], s_window, CurrentTime);
    // A round trip, which also sends the request before anyone pastes.
    if (XGetSelectionOwner(s_display, s_atoms[kClipboard]) != s_window)
        return false;
    s_png = std::move(png);
    s_image = image.createCopy();
    return true;
}

} // namespace kiv::app::clipimage
