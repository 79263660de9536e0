// Toolbar controls: a toolbar entry naming a control definition is filled
// by a small kernel object of the class the definition names, which makes
// the component the item shows. Control classes register themselves here;
// an item makes objects only of registered classes.
//
// Also the value menus: a component that shows one chosen (text, value)
// entry and pops the list up (BasicMenu), and the zoom menu built on it.
//
// Main thread only. C++ only, except the class set-up functions.
#pragma once

#include "kernel/kivtypes.h"
#include "kernel/object.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Register the control class "viewzoommenu" in "nobox" and in the control
 * registry. 0. */
long viewzoommenu_initclass(void);
/* The transport ring, the calendar, the window title and the search
 * field (window/toolbarcontrolclasses.cpp), registered the same way. 0. */
long toolbartransport_initclass(void);
long toolbarcalendar_initclass(void);
long toolbartitle_initclass(void);
long toolbarsearchbar_initclass(void);
/* The "Autosave Snapshot" check box (control class
 * "toolbarautosavesnapshot") and the box class "toolbarsnapshotmenu" in
 * "box" (window/toolbarsnapshot.cpp). 0. */
long toolbarautosavesnapshot_initclass(void);
long toolbarsnapshotmenu_initclass(void);
/* The output meter with its gain slider and the audio switch (control
 * classes "toolbarmeterslider" and "toolbaraudiopower",
 * window/toolbaraudio.cpp). Inert without the audio engine's mixer. 0. */
long toolbarmeterslider_initclass(void);
long toolbaraudiopower_initclass(void);
#ifdef __cplusplus
}
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <string>
#include <vector>

class PatcherToolbarItemComponent;
struct t_jcontrol;

// The fields every control object begins with.
struct t_toolbarcontrol {
    object ob;
    PatcherToolbarItemComponent *itemComponent; // not owned
    t_jcontrol *control;
    class ToolbarControlComponent *component;   // owned by the item
};

// The base of every control's component.
class ToolbarControlComponent : public juce::Component {
public:
    ToolbarControlComponent(PatcherToolbarItemComponent *item, object *owner, t_jcontrol *control);
    ~ToolbarControlComponent() override;

    PatcherToolbarItemComponent *getItemComponent() const { return item_; }
    object *getOwner() const { return owner_; }
    t_jcontrol *getControl() const { return control_; }
    int getValue() const { return value_; }
    // Clamped to 0..127; repaints when it changes.
    virtual void setValue(int v);
    // Right clicks and Control-clicks open the toolbar's edit menu, which
    // controls leave alone.
    static bool checkEditClick(const juce::MouseEvent &e);
    bool isWindowActive() const;
    void getEnabledColors(juce::Colour &on, juce::Colour &off) const;
    juce::Colour getDisabledColor() const;
    juce::Colour getBackgroundColor() const;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void enablementChanged() override { repaint(); }

private:
    PatcherToolbarItemComponent *item_;
    object *owner_;
    t_jcontrol *control_;
    int value_ = 0;
};

namespace kiv::window {
// A new object of the control class with the fields every control begins
// with filled in (no component yet); null when memory fails.
template <typename T>
T *toolbarcontrol_alloc(kivclass *c, PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = reinterpret_cast<T *>(object_alloc(c));
    if (!x)
        return nullptr;
    auto *common = reinterpret_cast<t_toolbarcontrol *>(x);
    common->itemComponent = item;
    common->control = control;
    common->component = nullptr;
    return x;
}
// Keeps the component the object made and hands it out ("createcomponent").
void *toolbarcontrol_made(t_toolbarcontrol *x, ToolbarControlComponent *c, ToolbarControlComponent **out);
// Sets up a control class: made with its constructor (direct arguments:
// item component, control definition), its destructor (may be null) and
// "createcomponent", the further methods given (all callable only
// directly), registered in "nobox" and as a control class. The class, or
// null when it cannot be made.
kivclass *toolbarcontrol_makeclass(const char *name, method mnew, method mfree, long size, method createcomponent,
                                   std::initializer_list<std::pair<const char *, method>> more);
// Adds the class name to the control classes an item may make.
void toolbarcontrol_register(symbol *classname);
bool toolbarcontrol_isregistered(symbol *classname);
// The control object for the item: null (and an error posted) when the
// definition names no registered class or the object cannot be made.
object *toolbarcontrol_new(PatcherToolbarItemComponent *item, t_jcontrol *control);
// The component the object makes ("createcomponent"), or null.
std::unique_ptr<ToolbarControlComponent> toolbarcontrol_createcomponent(object *control);
// The meter's level (0..127) for a peak in dB; NaN and infinities read as
// -200 dB, and peaks are held to -200..+20 dB.
int toolbarmeter_level(double db);
// The gain law of the meter's slider: a value 0..127 and a linear gain
// (100 is 1.0, 127 about 3.1623).
double toolbarmeter_gain(int value);
int toolbarmeter_value(double gain);
// The calendar's cells (row * 7 + column of a 6 by 7 grid) of the days 1..N
// of the month, in order; empty for a month outside 1..12.
std::vector<int> toolbarcalendar_cells(long year, long month, bool mondayFirst);
} // namespace kiv::window

// One entry of a value menu.
struct MenuItem {
    std::string text;
    double value = 0;
};

// Shows the chosen entry of a list and pops the list up.
class BasicMenu {
public:
    virtual ~BasicMenu() = default;
    void addMenuItem(const std::string &text, double value);
    // The first entry of that value becomes selected; no match keeps the
    // selection.
    void setSelectedItemByValue(double value);
    // The selected entry's value, 0 when none.
    double getSelectedValue() const;
    long getSelectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(long i) { selectedIndex_ = i; }
    void clearMenu();
    const std::vector<MenuItem> &getMenuItems() const { return menuItems_; }
    void paintMenu(juce::Graphics &g, juce::Colour colour);
    void mouseDownMenu(const juce::MouseEvent &e);
    virtual void itemSelected() {}

protected:
    std::vector<MenuItem> menuItems_;
    float fontHeight_ = 13;
    juce::Component *host_ = nullptr;
    object *ownerObject_ = nullptr;
    object *view_ = nullptr;
    long selectedIndex_ = -1;
    bool arrowLeft_ = true;
    int textX_ = 8;
    bool useEllipsis_ = false;
};

// A value menu in a toolbar.
class ToolbarMenuComponent : public ToolbarControlComponent, public BasicMenu {
public:
    ToolbarMenuComponent(PatcherToolbarItemComponent *item, object *owner, t_jcontrol *control);
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
};

// The invisible click area of a "toolbarsnapshotmenu" box over a view:
// lists the snapshots and tells the box the choice.
class ToolbarSnapshotMenuComponent : public juce::Component, public BasicMenu {
public:
    ToolbarSnapshotMenuComponent(object *box, object *view);
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &) override {}
    void itemSelected() override;

private:
    object *box_;
};

// The component of a "toolbarsnapshotmenu" box's newest view, or null.
ToolbarSnapshotMenuComponent *toolbarsnapshotmenu_component(object *box);

// The zoom menu: the zoom table of the active view.
class ToolbarViewZoomMenuComponent : public ToolbarMenuComponent {
public:
    ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *item, object *owner, t_jcontrol *control);
    void itemSelected() override;
};
