// The little of a window manager that the windowed tests of the real
// executable need, on a bare virtual display that has none.
//
//   kiv_test_xwm run PROGRAM [ARG...]
//       Makes the window-manager atoms a desktop always has (a program that
//       only looks them up, as JUCE does, finds none on a bare server and
//       advertises no close protocol), then runs the program and stays
//       connected until it ends, so the server keeps them. Exits with the
//       program's status (128 + signal when it was killed).
//   kiv_test_xwm managed RCFILE PROGRAM [ARG...]
//       Starts openbox with that configuration file and waits until it
//       manages windows, then runs the program as "run" does and ends
//       openbox once the program has ended. 5 when openbox did not come up.
//   kiv_test_xwm close TITLE
//       Sends WM_DELETE_WINDOW to the client window with that title (a
//       child of the root, or inside a manager's frame), as a window
//       manager's close button does. 0 sent; 1 no such window; 2 the window
//       does not take WM_DELETE_WINDOW; 3 no display; 4 bad use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The ICCCM and EWMH names a window manager creates and JUCE only looks up.
const char *const kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
    "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
};

// Starts the program without this process's connection; -1 when it could
// not be started.
pid_t start(Display *display, char **argv)
{
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[0], argv);
        std::perror("kiv_test_xwm: exec");
        _exit(127);
    }
    return child;
}

// The program's exit status once it has ended (128 + signal when killed).
int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(char **argv)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kiv_test_xwm: no display\n");
        return 3;
    }
    for (const char *name : kWindowManagerAtoms)
        XInternAtom(display, name, False);
    XSync(display, False);
    const pid_t child = start(display, argv);
    if (child < 0)
        return 4;
    const int status = wait_for(child);
    XCloseDisplay(display);
    return status;
}

// The window a window property names, or 0.
Window named_window(Display *display, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32)
            found = *reinterpret_cast<Window *>(data);
        XFree(data);
    }
    return found;
}

// A manager names a window of its own on the root before its event loop
// runs, and a window mapped before the loop runs may never be managed: it
// counts as up once it has also answered a frame-extents request of a
// window of ours, which only its loop does.
bool manager_serves(Display *display, Window probe)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window root = DefaultRootWindow(display);
    const Window w = named_window(display, root, check);
    if (w == 0 || named_window(display, w, check) != w)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const bool answered =
        XGetWindowProperty(display, probe, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0,
                           4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 4;
    if (data)
        XFree(data);
    if (answered)
        return true;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = probe;
    ev.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    ev.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display);
    return false;
}

int managed(const char *rc, char **argv)
{
    // A bound on openbox coming up, not a wait: it answers within a second.
    constexpr int kLooks = 60 * 50;
    constexpr useconds_t kPause = 20 * 1000;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kiv_test_xwm: no display\n");
        return 3;
    }
    char openbox[] = "openbox", option[] = "--config-file";
    char *words[] = {openbox, option, const_cast<char *>(rc), nullptr};
    // Its theme is the system's: a sandbox's data folders stand in for the
    // user's and hold none. The program keeps them.
    const char *data = std::getenv("XDG_DATA_DIRS");
    const std::string kept = data ? data : "";
    unsetenv("XDG_DATA_DIRS");
    const pid_t manager = start(display, words);
    if (data)
        setenv("XDG_DATA_DIRS", kept.c_str(), 1);
    if (manager < 0) {
        XCloseDisplay(display);
        return 5;
    }
    XSetWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof attrs);
    attrs.override_redirect = True;
    const Window probe =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
    bool up = false;
    for (int i = 0; i < kLooks && !up; i++) {
        if (waitpid(manager, nullptr, WNOHANG) == manager)
            break;
        up = manager_serves(display, probe);
        if (!up)
            usleep(kPause);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    int status = 5;
    if (up) {
        const pid_t child = start(display, argv);
        status = child < 0 ? 4 : wait_for(child);
    } else {
        std::fprintf(stderr, "kiv_test_xwm: openbox did not come up\n");
    }
    kill(manager, SIGTERM);
    waitpid(manager, nullptr, 0);
    XCloseDisplay(display);
    return status;
}

// The window's title as raw bytes, from _NET_WM_NAME or else WM_NAME.
std::string title_of(Display *display, Window w)
{
    const Atom names[] = {XInternAtom(display, "_NET_WM_NAME", False), XA_WM_NAME};
    for (Atom name : names) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, w, name, 0, 1024, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success && data) {
            std::string text(reinterpret_cast<char *>(data), count);
            XFree(data);
            if (format == 8 && !text.empty())
                return text;
        }
    }
    return {};
}

// The first window below w (w itself excluded), depth first, with that
// title: a manager keeps the client inside a frame of its own.
Window find_titled(Display *display, Window w, const std::string &title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; i++)
        if (title_of(display, children[i]) == title)
            found = children[i];
    for (unsigned int i = 0; i < count && !found; i++)
        found = find_titled(display, children[i], title);
    if (children)
        XFree(children);
    return found;
}

int close_window(const char *title)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kiv_test_xwm: no display\n");
        return 3;
    }
    const Window found = find_titled(display, DefaultRootWindow(display), title);
    if (!found) {
        XCloseDisplay(display);
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom *list = nullptr;
    int n = 0;
    bool takes = false;
    if (XGetWMProtocols(display, found, &list, &n)) {
        for (int i = 0; i < n; i++)
            takes = takes || list[i] == deleteWindow;
        XFree(list);
    }
    if (!takes) {
        XCloseDisplay(display);
        return 2;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = found;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, found, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return run(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "managed") == 0)
        return managed(argv[2], argv + 3);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return close_window(argv[2]);
    std::fprintf(stderr, "usage: kiv_test_xwm run PROGRAM [ARG...] | managed RCFILE PROGRAM [ARG...] | "
                         "close TITLE\n");
    return 4;
}
