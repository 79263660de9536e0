// The key state through a connection of its own: the windowing library's
// connection does not exist yet when start-up asks.
#include "app/x11keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// XQueryKeymap gives one bit per key code, 256 in 32 bytes: code 50 is byte 6, bit 2.
// XKeysymToKeycode answers 0 for a symbol no key carries, which must not be looked up as bit 0.
bool held(Display *d, const char keys[32], KeySym sym)
{
    KeyCode code = XKeysymToKeycode(d, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

} // namespace

// The connection is private to the call and closed before it returns, so this needs neither s_lock
// nor the retry limit of display_locked.
extern "C" long x11keys_modifiers(void)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    long mods = 0;
    if (held(d, keys, XK_Shift_L) || held(d, keys, XK_Shift_R))
        mods |= KIV_MOD_SHIFT;
    if (held(d, keys, XK_Alt_L) || held(d, keys, XK_Alt_R))
        mods |= KIV_MOD_OPTION;
    // Physical naming: Ctrl gives 0x1000 here, while x11keys_keybits reports the same key as
    // KIV_MOD_COMMAND, 0x100. Shift and Ctrl together give 0x1200.
    if (held(d, keys, XK_Control_L) || held(d, keys, XK_Control_R))
        mods |= KIV_MOD_CONTROL;
    if (held(d, keys, XK_Super_L) || held(d, keys, XK_Super_R))
        mods |= KIV_MOD_COMMAND;
    XCloseDisplay(d);
    return mods;
}

namespace {

// Virtual key codes (the numbering externals were written against) and the
// X keysyms that stand for them here. Command is Ctrl and Option is Alt,
// as the windowing library maps them; the Control key is Super.
struct KeyMap {
    long code;
    // The key is found by the symbol it carries in the keyboard layout, not by its position.
    KeySym sym1;
    // The right-hand twin of a modifier, or 0 when one symbol is enough. Code 56 accepts either
    // Shift, while 60 accepts only the right one.
    KeySym sym2;
};

// Codes without a row, such as 10 and 52, are reported as not held. The rows for 55 to 59 also
// feed x11keys_keybits, so changing one alters the modifier bits too.
constexpr KeyMap kKeys[] = {
    {0, XK_a, 0},
    {1, XK_s, 0},
    {2, XK_d, 0},
    {3, XK_f, 0},
    {4, XK_h, 0},
    {5, XK_g, 0},
    {6, XK_z, 0},
    {7, XK_x, 0},
    {8, XK_c, 0},
    {9, XK_v, 0},
    {11, XK_b, 0},
    {12, XK_q, 0},
    {13, XK_w, 0},
    {14, XK_e, 0},
    {15, XK_r, 0},
    {16, XK_y, 0},
    {17, XK_t, 0},
    {18, XK_1, 0},
    {19, XK_2, 0},
    {20, XK_3, 0},
    {21, XK_4, 0},
    {22, XK_6, 0},
    {23, XK_5, 0},
    {24, XK_equal, 0},
    {25, XK_9, 0},
    {26, XK_7, 0},
    {27, XK_minus, 0},
    {28, XK_8, 0},
    {29, XK_0, 0},
    {30, XK_bracketright, 0},
    {31, XK_o, 0},
    {32, XK_u, 0},
    {33, XK_bracketleft, 0},
    {34, XK_i, 0},
    {35, XK_p, 0},
    {36, XK_Return, 0},
    {37, XK_l, 0},
    {38, XK_j, 0},
    {39, XK_apostrophe, 0},
    {40, XK_k, 0},
    {41, XK_semicolon, 0},
    {42, XK_backslash, 0},
    {43, XK_comma, 0},
    {44, XK_slash, 0},
    {45, XK_n, 0},
    {46, XK_m, 0},
    {47, XK_period, 0},
    {48, XK_Tab, 0},
    {49, XK_space, 0},
    {50, XK_grave, 0},
    {51, XK_BackSpace, 0},
    {53, XK_Escape, 0},
    {55, XK_Control_L, XK_Control_R},
    {56, XK_Shift_L, XK_Shift_R},
    {57, XK_Caps_Lock, 0},
    {58, XK_Alt_L, XK_Alt_R},
    {59, XK_Super_L, XK_Super_R},
    {60, XK_Shift_R, 0},
    {61, XK_Alt_R, 0},
    {62, XK_Control_R, 0},
    {65, XK_KP_Decimal, 0},
    {67, XK_KP_Multiply, 0},
    {69, XK_KP_Add, 0},
    {71, XK_Clear, 0},
    {75, XK_KP_Divide, 0},
    {76, XK_KP_Enter, 0},
    {78, XK_KP_Subtract, 0},
    {81, XK_KP_Equal, 0},
    {82, XK_KP_0, 0},
    {83, XK_KP_1, 0},
    {84, XK_KP_2, 0},
    {85, XK_KP_3, 0},
    {86, XK_KP_4, 0},
    {87, XK_KP_5, 0},
    {88, XK_KP_6, 0},
    {89, XK_KP_7, 0},
    {91, XK_KP_8, 0},
    {92, XK_KP_9, 0},
    {96, XK_F5, 0},
    {97, XK_F6, 0},
    {98, XK_F7, 0},
    {99, XK_F3, 0},
    {100, XK_F8, 0},
    {101, XK_F9, 0},
    {103, XK_F11, 0},
    {105, XK_F13, 0},
    {106, XK_F16, 0},
    {107, XK_F14, 0},
    {109, XK_F10, 0},
    {111, XK_F12, 0},
    {113, XK_F15, 0},
    {114, XK_Help, 0},
    {115, XK_Home, 0},
    {116, XK_Prior, 0},
    {117, XK_Delete, 0},
    {118, XK_F4, 0},
    {119, XK_End, 0},
    {120, XK_F2, 0},
    {121, XK_Next, 0},
    {122, XK_F1, 0},
    {123, XK_Left, 0},
    {124, XK_Right, 0},
    {125, XK_Down, 0},
    {126, XK_Up, 0},
};

// Must equal the code of the XK_Caps_Lock row, as x11keys_keydown uses it to add the lock state to
// the key state.
constexpr long kCapsLock = 57;

// A refused display is asked again at most this often (seconds): the
// scheduler asks for Command-Period on every poll.
constexpr time_t kRetrySeconds = 1;

// Guards s_display and s_refused_at. Callers hold it through their whole query, not just the
// opening, because all threads share the one connection.
std::mutex s_lock;
Display *s_display = nullptr;
// Time of the last refused opening, or 0 when there is none to wait for.
time_t s_refused_at = 0;

// With s_lock held: the connection, opened on first use.
Display *display_locked()
{
    if (s_display)
        return s_display;
    // An unset or empty DISPLAY returns without recording a refusal, so a name set later is tried
    // at once.
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    time_t now = std::time(nullptr);
    // Times are whole seconds: after a refusal at 100, calls at 100 return null without trying,
    // and a call at 101 tries again.
    if (s_refused_at && now - s_refused_at < kRetrySeconds)
        return nullptr;
    s_display = XOpenDisplay(nullptr);
    s_refused_at = s_display ? 0 : now;
    return s_display;
}

const KeyMap *find_key(long code)
{
    for (const KeyMap &k : kKeys)
        if (k.code == code)
            return &k;
    return nullptr;
}

bool key_held(Display *d, const char keys[32], const KeyMap &k)
{
    return held(d, keys, k.sym1) || (k.sym2 && held(d, keys, k.sym2));
}

// The modifier and button state that comes with the pointer position. XQueryPointer returns False
// when the pointer is on another screen than this root window; the state then counts as 0.
unsigned int pointer_mask(Display *d)
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return 0;
    return mask;
}

// Caps Lock counts while it is on, as its key state on other systems does.
bool capslock_on(Display *d)
{
    return (pointer_mask(d) & LockMask) != 0;
}

} // namespace

extern "C" long x11keys_keydown(long code)
{
    // Done before locking, so an unknown code neither waits nor opens a connection.
    const KeyMap *k = find_key(code);
    if (!k)
        return 0;
    std::lock_guard<std::mutex> guard(s_lock);
    Display *d = display_locked();
    if (!d)
        return 0;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    if (key_held(d, keys, *k))
        return 1;
    // Reached when the key itself is up. Only Caps Lock costs the second query, because && stops
    // at the first test for other codes.
    return code == kCapsLock && capslock_on(d) ? 1 : 0;
}

extern "C" long x11keys_keybits(void)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Display *d = display_locked();
    if (!d)
        return 0;
    char keys[32] = {};
    // One snapshot serves all five keys, so a combination is read as it stood at a single moment.
    // Left Ctrl with Shift gives 0x100 | 0x200 = 0x300.
    XQueryKeymap(d, keys);
    struct {
        long code;
        long bit;
    } const bits[] = {{55, KIV_MOD_COMMAND},
                      {56, KIV_MOD_SHIFT},
                      {57, KIV_MOD_ALPHALOCK},
                      {58, KIV_MOD_OPTION},
                      {59, KIV_MOD_CONTROL}};
    long mods = 0;
    for (const auto &b : bits) {
        if (const KeyMap *k = find_key(b.code); k && key_held(d, keys, *k))
            mods |= b.bit;
    }
    // Adds the bit when the lock is on but its key is already released; if the loop has set it,
    // the OR changes nothing.
    if (capslock_on(d))
        mods |= KIV_MOD_ALPHALOCK;
    return mods;
}

extern "C" long x11keys_leftbutton(void)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Display *d = display_locked();
    return d && (pointer_mask(d) & Button1Mask) ? 1 : 0;
}

extern "C" long x11keys_hasdisplay(void)
{
    std::lock_guard<std::mutex> guard(s_lock);
    // Opens the shared connection if need be and keeps it for later queries. Soon after a refusal
    // it can answer 0 without asking the server.
    return display_locked() ? 1 : 0;
}

extern "C" long x11keys_movepointer(long x, long y)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Display *d = display_locked();
    if (!d)
        return -1;
    // With None as source window the move does not depend on where the pointer is, and with the
    // root as destination x and y are absolute, not offsets.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, int(x), int(y));
    // The warp has no reply to wait for; unflushed, it could sit in Xlib's output buffer until a
    // later request.
    XFlush(d);
    return 0;
}

namespace {
std::atomic<bool> s_test_pointer{false};
std::atomic<long> s_test_x{0};
std::atomic<long> s_test_y{0};
} // namespace

extern "C" void x11keys_pointer_settest(long on, long x, long y)
{
    // The coordinates are stored before the flag, so a reader that sees the test mode just
    // switched on also sees its position.
    s_test_x.store(x);
    s_test_y.store(y);
    s_test_pointer.store(on != 0);
}

extern "C" long x11keys_pointer(long *x, long *y)
{
    long px = 0, py = 0;
    long r = 0;
    // The test position needs neither lock nor display, so it also works where no X server runs.
    if (s_test_pointer.load()) {
        px = s_test_x.load();
        py = s_test_y.load();
    } else {
        std::lock_guard<std::mutex> guard(s_lock);
        Display *d = display_locked();
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (d && XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
            px = rx;
            py = ry;
        } else {
            r = -1;
        }
    }
    // Either output may be null. On failure both are still written, as 0, so callers must use the
    // result to tell that from the real point (0, 0).
    if (x)
        *x = px;
    if (y)
        *y = py;
    return r;
}
