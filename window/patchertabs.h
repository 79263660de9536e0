// PatcherTabbedComponent: the tab bar a patcher frame shows in place of its
// patcher component while the patcher keeps tabs ("patchertabimpl" records,
// patcher/jpatcher_tabs.h). Each tab shows a patcher view: the frame's own
// view for the root tab, a view made for the tab otherwise. A tab named "?"
// is an action tab: pressing it pops up the tab action menu.
//
// The tab bar never owns the components it shows (they belong to their
// views); it owns the views it made. Main thread only. C++ only.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

class PatcherTabbedComponent;

// One tab: its record, the view it shows and where the focus was in it.
struct TabData {
    TabData(object *ownerView, object *tabObject);
    ~TabData();

    object *ownerView;
    object *tabObject;
    object *tabView;                 // owned unless it is ownerView
    struct weakref *tabViewRef;      // a view freed with its patcher is not freed again
    juce::Component *tabComponent;   // tabView's patcher component
    juce::Component::SafePointer<juce::Component> lastFocused;
    bool pendingFree = false;

    JUCE_DECLARE_NON_COPYABLE(TabData)
};

// A tab button; the action tab "?" acts as soon as it is pressed.
class PatcherTabBarButton : public juce::TabBarButton {
public:
    PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar);
    bool isMenuTab() const { return isMenuTab_; }
    void mouseDown(const juce::MouseEvent &e) override;
    void clicked(const juce::ModifierKeys &modifiers) override;

private:
    bool isMenuTab_;
};

// Context clicks on the bar itself (not on a tab) offer "Show Root Patcher
// on Tab".
class TabbedButtonBarMouseListener : public juce::MouseListener {
public:
    TabbedButtonBarMouseListener(PatcherTabbedComponent *owner, juce::TabbedButtonBar *bar);
    ~TabbedButtonBarMouseListener() override;
    void mouseDown(const juce::MouseEvent &e) override;

private:
    PatcherTabbedComponent *owner_;
    juce::TabbedButtonBar *bar_;
};

class PatcherTabbedComponent : public juce::TabbedComponent, public juce::FocusChangeListener {
public:
    static constexpr int kTabBarDepth = 26;

    explicit PatcherTabbedComponent(object *view);
    ~PatcherTabbedComponent() override;

    // Rebuilds the tabs from the patcher's tab list: kept records keep
    // their views, vanished ones free theirs, and the tab that showed the
    // current view stays current (the first tab when it went).
    void updateTabs();

    object *getView() const { return view_; }
    object *getCurrentTabPatcherview() const;
    object *getPatcherviewForTab(int index) const;
    int getIndexForPatcherview(object *view) const;
    // The index of the tab showing that patcher, or -1.
    int getIndexForPatcher(object *patcher) const;
    const std::vector<std::unique_ptr<TabData>> &getTabData() const { return tabData_; }
    bool isMenuClickActive() const { return menuClickActive_; }

    void currentTabChanged(int index, const juce::String &name) override;
    void popupMenuClickOnTab(int index, const juce::String &name) override;
    void globalFocusChanged(juce::Component *focused) override;
    void paint(juce::Graphics &g) override;

    // The tabs whose buttons do not fit, the action tab left out: id index
    // + 1, name, and whether it is the current tab.
    struct ExtraItem {
        int id;
        juce::String name;
        bool ticked;
    };
    std::vector<ExtraItem> extraItems() const;
    // Pops the menu of extraItems up at the extras button; a chosen item
    // becomes the current tab.
    void showExtraItemsMenu();
    // The context menu of the bar, and what choosing its one item does:
    // "showrootpatcherontab" flipped as one undoable patcher change.
    void showRootPatcherMenu();
    void toggleShowRootPatcherOnTab();

    // The view sends "tabmenu" to the owner view (or the menu pops up
    // directly when the view does not answer it): tests replace it.
    using TabMenuFn = void (*)(object *view, const char *name, long x, long y);
    static void setTabMenuFunction(TabMenuFn fn);

protected:
    juce::TabBarButton *createTabButton(const juce::String &name, int index) override;

private:
    void activateCurrentTabPatcherview();
    TabData *dataForTab(int index) const;

    object *holder_;
    object *view_;
    std::vector<std::unique_ptr<TabData>> tabData_;
    bool menuClickActive_ = false;
    bool rebuilding_ = false;
    std::unique_ptr<TabbedButtonBarMouseListener> tabMouseListener_;
    int tabsAdded_ = 0;
    std::unique_ptr<juce::LookAndFeel> barLook_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherTabbedComponent)
};
