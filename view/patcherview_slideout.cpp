// The category commands and the placing of a browser slide-out in a
// patcher window's frame. Main thread.
#include "view/patcherview_slideout.h"

#include "app/menus.h"
#include "browser/views/patcherbrowser.h"
#include "kernel/method_cast.h"
#include "view/patchercomponent.h"
#include "view/patcherview_commands.h"
#include "view/patcherview_internal.h"
#include "window/patcherframe.h"
#include "window/patchertoolbar.h"

namespace {

// The categories whose commands the view answers: every one a browser
// category registers (browser/categories/browsercategories.cpp).
const char *const kCategories[] = {
    "browser_objects", "browser_audio",   "browser_video",   "browser_images",
    "browser_snippet", "browsewentro",    "browseqolm",      "browsecollections",
    "browser_plugin",  "browsezubdsp",    "browsezubvrt",    "browsezubop_dsp",
    "browsezubop_vrt",
};

// The toolbar position whose unpinned bit is the left side's.
constexpr long kLeftSide = 1;

// Checks for null only, not for the class: the caller must pass a patcher view.
_patcherview *as_view(object *o)
{
    return o ? reinterpret_cast<_patcherview *>(o) : nullptr;
}

// Goes through the root view, so a target shown in a tab or the drawer yields the frame of the
// window around it.
PatcherFrameComponent *frame_of(object *target)
{
    return target ? kiv::view::root_frame(as_view(target)) : nullptr;
}

// Asks by message, so any object that answers "getcomponent" can be a slide-out. Null for a null
// view or one without the message; callers test for it.
juce::Component *component_of_view(object *view)
{
    juce::Component *c = nullptr;
    if (view && zgetfn(view, gensym("getcomponent")))
        object_method(view, gensym("getcomponent"), &c);
    return c;
}

// The frame's toolbar positions: bottom, top, left, right.
constexpr int kLeftToolbar = 2;

PatcherToolbarComponent *left_toolbar(PatcherFrameComponent *f)
{
    return f->getPatcherToolbarComponent(kLeftToolbar);
}

// One function serves every category: the command's own symbol says which slide-out to toggle.
long slideout_command(_patcherview *x, symbol *s, long, atom *, atom *)
{
    if (x && s)
        patcherbrowser_toggle(&x->pv_ob, s);
    return 0;
}

// Sets the item's check mark to whether this view shows the category, then enables the command
// only if the category has an owner.
long slideout_enable(_patcherview *x, symbol *s)
{
    if (x && s)
        jmenu_command_setstate(s, patcherbrowser_shownfor(&x->pv_ob, s) ? 1 : 0);
    return patcherbrowser_hasowner(s) ? 1 : 0;
}

} // namespace

extern "C" {

long patcherview_slideout_show(object *target, object *slideoutview, object *clicktarget,
                               double width)
{
    PatcherFrameComponent *f = frame_of(target);
    juce::Component *c = component_of_view(slideoutview);
    kiv::view::PatcherComponent *pc = target ? kiv::view::component_of(as_view(target)) : nullptr;
    // All three are looked up before anything changes, so a -1 leaves the frame untouched.
    if (!f || !c || !pc)
        return -1;
    // Added before the slide-out, which must end up in front of it to get its own clicks. The
    // border leaves one pixel free at the left.
    f->addClickScreen(clicktarget, juce::BorderSize<int>(0, 1, 0, 0));
    // The slide-out becomes the frame's child, so the canvas bounds are converted to frame
    // coordinates.
    juce::Rectangle<int> area = f->getLocalArea(pc, pc->getLocalBounds());
    int left = area.getX();
    // With the canvas at x 0 and a visible toolbar ending at 40, the slide-out starts at 40; with
    // the toolbar hidden, at 0.
    if (PatcherToolbarComponent *t = left_toolbar(f)) {
        if (t->isVisible())
            left = std::max(left, t->getRight());
        // Held until patcherview_slideout_hide releases it, so each show needs its hide.
        t->lockDynamicToolbar(true);
    }
    f->addAndMakeVisible(c);
    c->setBounds(left, area.getY(), int(width), area.getHeight());
    // False: it comes to the front without taking the keyboard focus.
    c->toFront(false);
    return 0;
}

void patcherview_slideout_size(object *slideoutview, double *width, double *height)
{
    juce::Component *c = component_of_view(slideoutview);
    // Having a parent is what counts as shown here.
    const bool shown = c && c->getParentComponent();
    if (width)
        *width = shown ? c->getWidth() : 0;
    if (height)
        *height = shown ? c->getHeight() : 0;
}

void patcherview_slideout_setwidth(object *slideoutview, double width)
{
    if (juce::Component *c = component_of_view(slideoutview); c && c->getParentComponent())
        c->setSize(int(width), c->getHeight());
}

void patcherview_slideout_dropscreen(object *target)
{
    if (PatcherFrameComponent *f = frame_of(target))
        f->removeClickScreen();
}

void patcherview_slideout_hide(object *target, object *slideoutview)
{
    // Only detaches the component from whichever parent it has; it is not deleted.
    if (juce::Component *c = component_of_view(slideoutview))
        if (juce::Component *parent = c->getParentComponent())
            parent->removeChildComponent(c);
    if (PatcherFrameComponent *f = frame_of(target)) {
        f->removeClickScreen();
        patcherview_unlockunpinnedtoolbar(as_view(target), kLeftSide);
    }
}

} // extern "C"

namespace kiv::view {

void add_slideout_commands(kivclass *c)
{
    for (const char *name : kCategories)
        patcherview_addcommand(c, as_method(slideout_command), as_method(slideout_enable), name, 0);
}

} // namespace kiv::view
