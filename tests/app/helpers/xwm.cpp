// The little of a window manager that the windowed tests of the real
// executable need, on a bare virtual display that has none.
//
//   kiv_test_xwm run PROGRAM [ARG...]
//       Makes the window-manager atoms a desktop always has (a program that
//       only looks them up, as JUCE does, finds none on a bare server and
//       advertises no close protocol), then runs the program and stays
//       connected until it ends, so the server keeps them. Exits with the
//       program's status (128 + signal when it was killed).
//   kiv_test_xwm close TITLE
//       Sends WM_DELETE_WINDOW to the top-level window with that title, as a
//       window manager's close button does. 0 sent; 1 no such window; 2 the
//       window does not take WM_DELETE_WINDOW; 3 no display; 4 bad use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The ICCCM and EWMH names a window manager creates and JUCE only looks up.
const char *const kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
    "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
};

int run(int argc, char **argv)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kiv_test_xwm: no display\n");
        return 3;
    }
    for (const char *name : kWindowManagerAtoms)
        XInternAtom(display, name, False);
    XSync(display, False);
    const pid_t child = fork();
    if (child < 0)
        return 4;
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[0], argv);
        std::perror("kiv_test_xwm: exec");
        _exit(127);
    }
    (void)argc;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    XCloseDisplay(display);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

int close_window(const char *title)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kiv_test_xwm: no display\n");
        return 3;
    }
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; i++)
            if (title_of(display, children[i]) == title)
                found = children[i];
        if (children)
            XFree(children);
    }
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
        return run(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return close_window(argv[2]);
    std::fprintf(stderr, "usage: kiv_test_xwm run PROGRAM [ARG...] | close TITLE\n");
    return 4;
}
