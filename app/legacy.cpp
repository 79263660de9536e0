// Legacy entry points: key state, ticks, pointer moves, key-object hooks,
// the debug object and retired calls.
#include "app/legacy.h"

#include "app/x11keys.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <ctime>

extern "C" {
// Both arrays are indexed by the KIV_KEY_ constants, so a key object must store each outlet in its
// matching slot. unicodekey treats four null slots as having no key object at all.
void *g_kiv_keydown_outlets[4] = {};
void *g_kiv_keyup_outlets[4] = {};
}

namespace {

// Virtual key codes of the keys the named queries ask about.
constexpr long kCommand = 55, kShift = 56, kCapsLock = 57, kOption = 58, kControl = 59,
               kPeriod = 47;

// The modifier bits tests hold (kiv_keystate_settest), or -1: the display.
std::atomic<long> s_test_keys{-1};

// While test bits are set the display is not consulted, and a code outside the five modifiers
// reads as not held. With test bits 0x200, held(kShift) gives 1 and held(kOption) gives 0.
long held(long code)
{
    // One load serves both the sign test and the bit test, so a kiv_keystate_settest on another
    // thread cannot change the answer halfway.
    const long bits = s_test_keys.load();
    if (bits < 0)
        return x11keys_keydown(code);
    struct {
        long code, bit;
    } const mods[] = {{kCommand, KIV_MOD_COMMAND}, {kShift, KIV_MOD_SHIFT},
                      {kCapsLock, KIV_MOD_ALPHALOCK}, {kOption, KIV_MOD_OPTION},
                      {kControl, KIV_MOD_CONTROL}};
    for (const auto &m : mods)
        if (m.code == code)
            return (bits & m.bit) ? 1 : 0;
    return 0;
}

// Sixtieths of a second: the tick of the older system clock.
constexpr unsigned long kTicksPerSecond = 60;

// The last tick handed out, shared by all callers of UniqueTickCount.
std::atomic<unsigned long> s_lasttick{0};

using keylistener = void (*)(long, long, long, long);

symbol *keylistener_sym()
{
    // Looked up at the first call and kept, so later key events skip the gensym.
    static symbol *const s = gensym("##keylistener##");
    return s;
}

symbol *keyuplistener_sym()
{
    static symbol *const s = gensym("##keyuplistener##");
    return s;
}

// The listener comes first and does not depend on the outlets: it also hears auto-repeat events,
// and it gets the modifiers still in KIV_EVENT_ form.
long unicodekey(symbol *listener, void *const outlets[4], long character, long code, long modifiers,
                long platformcode)
{
    // The symbol's thing is called as a plain function, so whatever is bound there must have
    // exactly the keylistener signature.
    if (auto fn = reinterpret_cast<keylistener>(listener->thing))
        fn(character, code, modifiers, platformcode);
    if (!outlets[0] && !outlets[1] && !outlets[2] && !outlets[3])
        return 0;
    kiv_dounicodekey(outlets[KIV_KEY_CHARACTER], outlets[KIV_KEY_CODE], outlets[KIV_KEY_MODIFIERS],
                     outlets[KIV_KEY_PLATFORM], character, code, modifiers, platformcode);
    return 1;
}

// The debugging class and its object: nothing installs the class here.
kivclass *s_debugclass = nullptr;
object *s_debugobject = nullptr;

// A variadic call cannot be passed on to kivdebug_setformat, so this expands the arguments itself
// and hands the atoms to kivdebug_setatoms, dropping the result.
void setformat_hook(symbol *name, const char *format, ...)
{
    if (!s_debugclass)
        return;
    va_list args;
    va_start(args, format);
    long ac = 0;
    atom *av = nullptr;
    if (atom_setformat_va(&ac, &av, format, args) == 0) {
        kivdebug_setatoms(name, ac, av);
        sysmem_freeptr(av);
    }
    va_end(args);
}

long commandshift()
{
    long bits = x11keys_keybits();
    return (bits & KIV_MOD_COMMAND) && (bits & KIV_MOD_SHIFT) ? 1 : 0;
}

// The order is the interface: wind_setcursor takes type 1 as the first name, so type 3 posts
// "editcursor: not supported". Its upper limit follows the size of this array.
const char *const kCursorNames[] = {"arrow",  "wait",  "edit",     "hand",    "cross",
                                    "pencil", "blank", "fourgrow", "twogrow", "diaggrow"};

} // namespace

extern "C" {

long cocoa_utils_shiftdown(void)
{
    return held(kShift);
}

long cocoa_utils_cmddown(void)
{
    return held(kCommand);
}

long cocoa_utils_alphalockdown(void)
{
    return held(kCapsLock);
}

long cocoa_utils_optiondown(void)
{
    return held(kOption);
}

long cocoa_utils_ctrldown(void)
{
    return held(kControl);
}

long cocoa_utils_keydown(long code)
{
    return held(code);
}

long cocoa_utils_leftmousebuttondown(void)
{
    // The windowing library's realtime query writes its shared modifier
    // state and needs its own display; the same server query on our own
    // connection is safe from any thread.
    return x11keys_leftbutton();
}

// The X server's key state covers the whole display, so without the foreground test the same keys
// pressed in another program would count here.
long cocoa_utils_cmdperioddown(void)
{
    // The scheduler asks on every queue pass: the cheap question first.
    if (!juce::Process::isForegroundProcess())
        return 0;
    return x11keys_keydown(kPeriod) && x11keys_keydown(kCommand) ? 1 : 0;
}

long CmdPeriodDown(void)
{
    return cocoa_utils_cmdperioddown();
}

long OptionKeyDown(void)
{
    return cocoa_utils_optiondown();
}

long ShiftKeyDown(void)
{
    return cocoa_utils_shiftdown();
}

long CmdKeyDown(void)
{
    return cocoa_utils_cmddown();
}

long CtrlKeyDown(void)
{
    return cocoa_utils_ctrldown();
}

long AnyKeyDown(void)
{
    return 0;
}

long IsKeyDown(long code)
{
    return cocoa_utils_keydown(code);
}

long IsLeftMouseButtonDown(void)
{
    return cocoa_utils_leftmousebuttondown();
}

long CurrentOptionKeysDown(void)
{
    const long bits = s_test_keys.load();
    return bits < 0 ? x11keys_keybits() : bits;
}

void kiv_keystate_settest(long bits)
{
    // All negative arguments become -1, which means the display. 0 is a real test state: no
    // modifier held.
    s_test_keys.store(bits < 0 ? -1 : bits);
}

// At 2.5 s the clock gives 2 * 60 + 500000000 / 16666666 = 150. If 150 was already handed out, the
// answer is 151. Calls coming faster than 60 a second therefore run ahead of the clock until it
// catches up.
unsigned long UniqueTickCount(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long tick = static_cast<unsigned long>(ts.tv_sec) * kTicksPerSecond +
                         static_cast<unsigned long>(ts.tv_nsec) / (1000000000UL / kTicksPerSecond);
    unsigned long last = s_lasttick.load();
    for (;;) {
        unsigned long next = tick > last ? tick : last + 1;
        // A failed exchange, spurious or not, reloads last with the current value, so the next
        // round computes a fresh successor and no two callers get the same tick.
        if (s_lasttick.compare_exchange_weak(last, next))
            return next;
    }
}

void kiv_movepointer(long x, long y)
{
    x11keys_movepointer(x, y);
}

void movecursor(long packed)
{
    // The int16_t casts restore the sign of each half, needed for points left of or above the
    // origin: 0xFFFF0010 gives x = -1, y = 16.
    auto x = static_cast<int16_t>((static_cast<unsigned long>(packed) >> 16) & 0xffff);
    auto y = static_cast<int16_t>(static_cast<unsigned long>(packed) & 0xffff);
    kiv_movepointer(x, y);
}

// The two sets overlap in value, so event bits must not be passed on raw: KIV_EVENT_CAPSLOCK is
// 256, which is Command (0x100) in the older set. Command with Option, 1 | 8, becomes 0x900.
long kiv_translatemodifiers(long modifiers)
{
    long bits = 0;
    if (modifiers & KIV_EVENT_COMMAND)
        bits |= KIV_MOD_COMMAND;
    if (modifiers & KIV_EVENT_SHIFT)
        bits |= KIV_MOD_SHIFT;
    if (modifiers & KIV_EVENT_OPTION)
        bits |= KIV_MOD_OPTION;
    if (modifiers & KIV_EVENT_CAPSLOCK)
        bits |= KIV_MOD_ALPHALOCK;
    if (modifiers & KIV_EVENT_CONTROL)
        bits |= KIV_MOD_CONTROL;
    return bits;
}

// The character goes out last, so whatever it triggers finds the code and modifiers of the same
// event already delivered.
void kiv_dounicodekey(void *charout, void *codeout, void *modout, void *platformout, long character,
                      long code, long modifiers, long platformcode)
{
    if (modifiers & KIV_EVENT_AUTOREPEAT)
        return;
    if (platformout)
        outlet_int(platformout, platformcode);
    if (modout)
        outlet_int(modout, kiv_translatemodifiers(modifiers));
    // Code 0 is sent like other codes; only -1 stands for no code.
    if (codeout && code != -1)
        outlet_int(codeout, code);
    if (charout && character != 0)
        outlet_int(charout, character);
}

long kiv_unicodekeydown(long character, long code, long modifiers, long platformcode)
{
    return unicodekey(keylistener_sym(), g_kiv_keydown_outlets, character, code, modifiers,
                      platformcode);
}

long kiv_unicodekeyup(long character, long code, long modifiers, long platformcode)
{
    return unicodekey(keyuplistener_sym(), g_kiv_keyup_outlets, character, code, modifiers,
                      platformcode);
}

// Makes at most one object. If object_new gives null, the next call tries again, which is why
// callers test s_debugobject afterwards.
void kivdebug_makeinstance(void)
{
    if (!s_debugobject && s_debugclass)
        s_debugobject = static_cast<object *>(object_new(gensym("nobox"), gensym("kivdebug")));
}

long kivdebug_isenabled(void)
{
    // s_debugobject + 1 steps over one whole object header, so the debugging class must keep its
    // enable flag as the first byte after it.
    return s_debugobject ? *reinterpret_cast<char *>(s_debugobject + 1) : 0;
}

long kivdebug_setatoms(symbol *name, long count, atom *atoms)
{
    if (!s_debugclass)
        return -1;
    kivdebug_makeinstance();
    if (!s_debugobject || !kivdebug_isenabled())
        return -1;
    // The first use of a name adds the attribute; later uses only set its value.
    if (!object_attr_get(s_debugobject, name)) {
        if (kiv_err err =
                object_addattr_atoms(s_debugobject, name->name, gensym("atom"), 0, count, atoms))
            return err;
    }
    return object_attr_setvalueof(s_debugobject, name, count, atoms);
}

long kivdebug_setformat(symbol *name, const char *format, ...)
{
    // These tests come before the formatting, so a disabled debug object costs no atom building. A
    // failed format also leaves the result at 0.
    if (!s_debugclass)
        return 0;
    kivdebug_makeinstance();
    if (!s_debugobject || !kivdebug_isenabled())
        return 0;
    va_list args;
    va_start(args, format);
    long ac = 0;
    atom *av = nullptr;
    long result = 0;
    if (atom_setformat_va(&ac, &av, format, args) == 0) {
        result = kivdebug_setatoms(name, ac, av);
        sysmem_freeptr(av);
    }
    va_end(args);
    return result;
}

void wind_setcursor(long type, ...)
{
    if (type >= 1 && type <= long(std::size(kCursorNames)))
        bug("%scursor: not supported", kCursorNames[type - 1]);
}

void CopyFromGWorld(void)
{
    bug("CopyFromGWorld: not supported on 64 bit build of kiv");
}

void GWorldFromPict(void)
{
    bug("GWorldFromPict: no longer supported");
}

void drawstr(void)
{
    bug("drawstr: no longer supported");
}

void *ed_new(void)
{
    error("ed_new: no longer supported");
    return nullptr;
}

void ed_settext(void)
{
    error("ed_settext: no longer supported");
}

void ed_vis(void)
{
    error("ed_vis: no longer supported");
}

long rescopy(void)
{
    return -1;
}

// The empty bodies keep these names available to callers that still use them.
void kivupdatechecker_init(void) {}
void kivupdatechecker_startcheck(void) {}
void sparkle_checkforupdates(void) {}
void kivprivatefonts_init(void) {}
void notify_free(void) {}
void inspector_open(void) {}

void *kivupdatechecker_new(object *)
{
    return nullptr;
}

// commandshift and setformat_hook are local to this file, so the hook table is the only way to
// reach them.
void kiv_legacy_install(void)
{
    g_kiv_hooks.CmdPeriodDown = CmdPeriodDown;
    g_kiv_hooks.modifiers_commandshift = commandshift;
    g_kiv_hooks.kivdebug_setformat = setformat_hook;
}

} // extern "C"
