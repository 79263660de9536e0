// An XDND drag source for windowed tests, as a file manager is one: drops
// files on the window under a screen point of the test's display.
//
//   kivtest_xdnd_drop X Y FILE...
//
// It finds the XDND-aware window under (X, Y), offers the files as
// text/uri-list, moves over the window in a few positions (the target asks
// for the data at the first and sees the files from the next), drops, and
// waits for the target's XdndFinished. Exit status 0 once the target
// finished; 1 for bad arguments or no display; 2 when no window there takes
// drops; 3 when the target never answered. Every wait is bounded, a guard
// against a hang only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The version of the protocol spoken: the windowing library takes no other.
constexpr long kXdndVersion = 3;
// How long any one answer of the target is waited for.
constexpr int kAnswerSeconds = 30;

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, typelist, copy,
        urilist, targets;
};

Atoms atoms_of(Display *d)
{
    auto a = [d](const char *name) { return XInternAtom(d, name, False); };
    return {a("XdndAware"),     a("XdndEnter"),     a("XdndPosition"),
            a("XdndStatus"),    a("XdndLeave"),     a("XdndDrop"),
            a("XdndFinished"),  a("XdndSelection"), a("XdndTypeList"),
            a("XdndActionCopy"), a("text/uri-list"), a("TARGETS")};
}

bool is_aware(Display *d, Window w, Atom aware)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    const bool ok = XGetWindowProperty(d, w, aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                                       &left, &data) == Success &&
                    type == XA_ATOM && count == 1;
    if (data)
        XFree(data);
    return ok;
}

// The deepest XDND-aware window under the root point, or None.
Window target_at(Display *d, const Atoms &a, int x, int y)
{
    Window from = DefaultRootWindow(d), found = None;
    int lx = x, ly = y;
    for (;;) {
        Window child = None;
        int cx = 0, cy = 0;
        if (!XTranslateCoordinates(d, from, from, lx, ly, &cx, &cy, &child) || child == None)
            break;
        int nx = 0, ny = 0;
        Window ignored = None;
        XTranslateCoordinates(d, from, child, lx, ly, &nx, &ny, &ignored);
        if (is_aware(d, child, a.aware))
            found = child;
        from = child;
        lx = nx;
        ly = ny;
    }
    return found;
}

std::string uri_of(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void send(Display *d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

// Answers a request for the dragged data: the list, or the one type offered.
void answer(Display *d, const Atoms &a, const XSelectionRequestEvent &r, const std::string &list)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    if (r.target == a.urilist) {
        XChangeProperty(d, r.requestor, property, a.urilist, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(list.data()),
                        static_cast<int>(list.size()));
        reply.xselection.property = property;
    } else if (r.target == a.targets) {
        const Atom offered[] = {a.targets, a.urilist};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(offered), 2);
        reply.xselection.property = property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// Serves data requests until a client message of the type arrives for the
// source window; false when none came within the bound.
bool wait_for(Display *d, const Atoms &a, Window source, Atom type, const std::string &list)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest)
                answer(d, a, e.xselectionrequest, list);
            else if (e.type == ClientMessage && e.xclient.window == source &&
                     e.xclient.message_type == type)
                return true;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s X Y FILE...\n", argv[0]);
        return 1;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    std::string list;
    for (int i = 3; i < argc; i++)
        list += uri_of(argv[i]) + "\r\n";
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xdnd_drop: no display\n");
        return 1;
    }
    const Atoms a = atoms_of(d);
    const Window target = target_at(d, a, x, y);
    if (target == None) {
        std::fprintf(stderr, "xdnd_drop: no window at %d,%d takes drops\n", x, y);
        return 2;
    }
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(d, source, a.typelist, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&a.urilist), 1);
    XSetSelectionOwner(d, a.selection, source, CurrentTime);
    XSync(d, False);

    send(d, target, a.enter, static_cast<long>(source), kXdndVersion << 24,
         static_cast<long>(a.urilist), None, None);
    // The target asks for the data at the first position and shows the
    // files once the pointer moves: approach the point in three steps.
    const int offsets[] = {4, 2, 0};
    for (int off : offsets) {
        send(d, target, a.position, static_cast<long>(source), 0,
             (static_cast<long>(x - off) << 16) | (y - off), CurrentTime,
             static_cast<long>(a.copy));
        if (!wait_for(d, a, source, a.status, list)) {
            std::fprintf(stderr, "xdnd_drop: no status from the target\n");
            return 3;
        }
    }
    send(d, target, a.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
    const bool finished = wait_for(d, a, source, a.finished, list);
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    if (!finished) {
        std::fprintf(stderr, "xdnd_drop: the target never finished\n");
        return 3;
    }
    return 0;
}
