// Start-up and shut-down of the view layer, and tooltip tracking.
#include "view/viewlayer.h"

#include "app/KivApplication.h"
#include "app/console.h"
#include "app/menubar.h"
#include "app/quit.h"
#include "app/sysabout.h"
#include "files/workspace.h"
#include "kernel/method_cast.h"
#include "view/eventcontextscope.h"
#include "view/trackingtooltipwindow.h"
#include "window/clue.h"
#include "window/magnifier.h"
#include "window/lookandfeel.h"

#include <memory>

namespace {

// Starts and stops the view layer around one process-wide record, and passes the tooltip tracking
// calls on to the window that record owns. A start marks the layer as running last, and a stop
// clears the mark first. The tracking functions fetch the window at every call, so before a start
// and after a stop they find none and change nothing.
struct Layer {
    bool running = false;
    std::unique_ptr<TrackingTooltipWindow> tooltip;
    std::unique_ptr<kiv::view::PatcherviewEventContextListener> listener;
};

Layer &layer()
{
    static Layer l;
    return l;
}

// The quit task is installed once per process, however often the layer
// starts again.
bool s_quittask_installed = false;

TrackingTooltipWindow *tooltip()
{
    return layer().tooltip.get();
}

} // namespace

void patcherview_initjuce(void)
{
    Layer &l = layer();
    if (l.running)
        return;
    // Held by a plain pointer, so patcherview_uninitjuce has to delete it. It becomes the default
    // before the tooltip window is built.
    kiv::KivApplication::lookAndFeel = new KivLookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(kiv::KivApplication::lookAndFeel);
    l.tooltip = std::make_unique<TrackingTooltipWindow>(nullptr, TOOLTIP_DELAY_MS);
    // The flag takes the call's answer, so an answer of zero makes the next start try again.
    if (!s_quittask_installed)
        s_quittask_installed = quittask_install(kiv::as_method(patcherview_quittask), nullptr);
    l.listener = std::make_unique<kiv::view::PatcherviewEventContextListener>();
    l.running = true;
}

void patcherview_uninitjuce(void)
{
    Layer &l = layer();
    if (!l.running)
        return;
    // Cleared before the teardown, so a call that comes back here meanwhile returns at once
    // instead of deleting things twice.
    l.running = false;
    l.listener.reset();
    // Components still showing it hear of the change while it exists.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    delete kiv::KivApplication::lookAndFeel;
    kiv::KivApplication::lookAndFeel = nullptr;
    l.tooltip.reset();
    jm_shutdown();
}

void *patcherview_quittask(void *)
{
    // The magnifier's floating view goes while the view layer still runs.
    magnifier_shutdown();
    jclue_shutdown();
    sysabout_shutdown();
    jkivwindow_shutdown();
    patcherview_uninitjuce();
    kivworkspace_shutdown();
    return nullptr;
}

long patcherview_juceinitialised(void)
{
    return layer().running ? 1 : 0;
}

void patcherview_start_tooltip_tracking(void)
{
    if (TrackingTooltipWindow *t = tooltip())
        t->startTracking();
}

void patcherview_stop_tooltip_tracking(void)
{
    if (TrackingTooltipWindow *t = tooltip())
        t->stopTracking();
}

long patcherview_set_tooltip_tracking(long flag)
{
    TrackingTooltipWindow *t = tooltip();
    if (!t)
        return flag;
    t->setTracking(flag != 0);
    // The upper bytes pass through: 0x1200 gives 0x1201, 5 gives 1, and 0 stays 0.
    return (flag & ~0xffL) | (flag != 0 ? 1 : 0);
}

long patcherview_get_tooltip_tracking(void)
{
    TrackingTooltipWindow *t = tooltip();
    return t && t->isTracking() ? 1 : 0;
}

void patcherview_track_tooltip_for_component(void *component)
{
    if (TrackingTooltipWindow *t = tooltip())
        t->trackMouse(static_cast<juce::Component *>(component));
}
