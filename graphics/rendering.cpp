// The desktop's rendering settings. JUCE's Linux peer already merges a
// window's repaint regions and paints at the display's refresh, and draws
// all text with its own glyph renderer: native text, the sub-pixel limit,
// the refresh period and coalescing are kept and answered only. The scroll
// multiplier is read by the view's viewport. Repaints asked for on other
// threads always reach the message thread through graphics/repaint.h (JUCE
// repainting off it is a data race), so switching "trigger repaints from
// main thread" off changes nothing but the warning it posts.
#include <atomic>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/sketch.h"
#include "kernel/hooks.h"
#include "kiv.h"

namespace {

// Written on the main thread, read while painting (any thread).
struct Settings {
    std::atomic<long> nativetext{1};
    std::atomic<float> maxsubpixel{16.0f};
    std::atomic<float> scrollmultiplier{6.0f};
    std::atomic<double> refreshperiod{33.0};
    std::atomic<long> triggerfrommain{1};
    std::atomic<long> coalesce{0};
    std::atomic<long> debugrepaints{0};
};

Settings &settings()
{
    static Settings s;
    return s;
}

// Flags of the application's messages count by their low byte.
long low_byte_on(long flag)
{
    return (flag & 0xff) != 0 ? 1 : 0;
}

// The kernel registers "sketch" at its own start, long before the drawing
// layer's start-up row: the hook is in place before main. This file is
// linked wherever the drawing layer is.
struct InstallSketch {
    InstallSketch() { g_kiv_hooks.sketch_init = sketch_init; }
} s_install_sketch;

} // namespace

namespace kiv::graphics {

void install_setting_hooks()
{
    g_kiv_hooks.jgraphics_setnativetext = jgraphics_setnativetextrendering;
    g_kiv_hooks.jgraphics_getnativetext = jgraphics_getnativetextrendering;
    g_kiv_hooks.jgraphics_setmaxsubpixelheight = [](double h) {
        jgraphics_setmaxcharheightforsubpixelantialiasing(float(h));
    };
    g_kiv_hooks.jgraphics_getmaxsubpixelheight = []() -> double {
        return jgraphics_getmaxcharheightforsubpixelantialiasing();
    };
    g_kiv_hooks.jgraphics_setrefreshrate = jgraphics_setwindowrefreshperiod;
    g_kiv_hooks.sketch_init = sketch_init;
}

} // namespace kiv::graphics

extern "C" {

long jgraphics_getnativetextrendering(void)
{
    return settings().nativetext.load();
}

void jgraphics_setnativetextrendering(long on)
{
    settings().nativetext = on != 0 ? 1 : 0;
    jwind_setrenderingengine(on != 0 ? 1 : 0);
}

float jgraphics_getmaxcharheightforsubpixelantialiasing(void)
{
    return settings().maxsubpixel.load();
}

void jgraphics_setmaxcharheightforsubpixelantialiasing(float height)
{
    settings().maxsubpixel = height;
}

void jgraphics_setscrollmultiplier(double multiplier)
{
    settings().scrollmultiplier = float(multiplier);
}

float jgraphics_getscrollmultiplier(void)
{
    return settings().scrollmultiplier.load();
}

void jgraphics_setwindowrefreshperiod(double ms)
{
    settings().refreshperiod = ms;
}

double jgraphics_getwindowrefreshperiod(void)
{
    return settings().refreshperiod.load();
}

void jgraphics_settriggerrepaintsfrommainthread(long on)
{
    if (!low_byte_on(on))
        post("warning: triggering repaints from secondary thread!");
    settings().triggerfrommain = low_byte_on(on);
}

long jgraphics_gettriggerrepaintsfrommainthread(void)
{
    return settings().triggerfrommain.load();
}

void jgraphics_setcoalescerepaintrectangles(long on)
{
    settings().coalesce = low_byte_on(on);
}

long jgraphics_getcoalescerepaintrectangles(void)
{
    return settings().coalesce.load();
}

void jgraphics_setdebugrepaints(long on)
{
    settings().debugrepaints = low_byte_on(on);
}

long jgraphics_getdebugrepaints(void)
{
    return settings().debugrepaints.load();
}


} // extern "C"
