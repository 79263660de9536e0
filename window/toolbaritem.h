// The items of a patcher toolbar: the factory that turns a toolbar
// definition of the interface files into item components, the item
// component (a command, a menu or a control, drawn from a black-and-white
// icon recoloured for its state), and the captions that name an item when
// the pointer rests on it (children of the window's overlay, never desktop
// windows). Also the kernel class "caption", which shows the same captions
// for other boxes.
//
// Main thread only. C++ only, except caption_initclass.
#pragma once

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Registers the class "caption" in "nobox" (methods "show" and "hide").
 * 0. */
long caption_initclass(void);
#ifdef __cplusplus
}
#endif

#include "window/patchertoolbar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

struct t_jtoolbaritem;
struct t_jcommand;
struct t_jcontrol;
class ToolbarControlComponent;

class PatcherToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    // Ids of the special entries: a separator bar, a fixed spacer of half
    // the thickness, a flexible spacer, a fixed spacer of a quarter.
    static constexpr int kQuarterSpacerId = -4;

    PatcherToolbarItemFactory(PatcherToolbarComponent *toolbar, symbol *toolbarId, int position);

    // The toolbar definition's id this position resolves to, or null.
    symbol *getResolvedToolbarId() const { return resolvedId_; }
    const std::vector<t_jtoolbaritem *> &getItems() const { return items_; }
    // The id the entry at index i becomes (special names their negative
    // ids, others i + 1).
    static int idForEntry(const t_jtoolbaritem *item, int index);

    void getAllToolbarItemIds(juce::Array<int> &ids) override;
    void getDefaultItemSet(juce::Array<int> &ids) override;
    juce::ToolbarItemComponent *createItem(int itemId) override;
    // Asks every item's state of the active view.
    void updateToolbar();

private:
    PatcherToolbarComponent *toolbar_;
    symbol *resolvedId_ = nullptr;
    int position_;
    std::vector<t_jtoolbaritem *> items_; // not owned
};

class PatcherToolbarItemComponent : public juce::ToolbarItemComponent,
                                    public juce::Timer,
                                    public ToolbarCaptionContainer {
public:
    // Command flag bits the items read.
    enum : long { kFlagHidesCaption = 0x40, kFlagGlows = 0x80, kFlagTriangle = 0x100 };
    // Menu flag: a click runs the default command, holding pops the menu.
    static constexpr long kMenuFlagHold = 4;
    static constexpr int kHoldMs = 600;
    // Side of the square an icon is drawn in.
    static constexpr float kContentSize = 16.0f;
    static constexpr int kFirstItemSize = 34, kItemSize = 29, kItemMin = 27, kItemMax = 37;
    static constexpr int kCaptionAtOnceMs = 250, kCaptionDelayMs = 500;

    PatcherToolbarItemComponent(PatcherToolbarComponent *toolbar, int itemId, t_jtoolbaritem *item);
    ~PatcherToolbarItemComponent() override;

    t_jtoolbaritem *getItem() const { return item_; }
    t_jcommand *getCommand() const { return command_; }
    PatcherToolbarComponent *getToolbar() const { return toolbar_; }
    object *getActivePatcherview() const;
    ToolbarControlComponent *getControlComponent() const { return controlComponent_.get(); }
    object *getControlObject() const { return controlObject_; }
    bool hasIcon() const { return icon_ != nullptr; }
    bool hasDownIcon() const { return downIcon_ != nullptr; }

    juce::String getCaption() const;
    bool hasCaption() const { return getCaption().isNotEmpty(); }
    void showCaption();
    void updateCaption(object *view);
    // The check state as the toggle state, without notification.
    void setState(long check);
    // The colour for the on (checked) or off tint.
    juce::Colour getTransformColor(bool on) const;
    juce::Rectangle<float> getContentCenterArea(int width, int height) const;
    // Whether the next paint draws the icon with the glow.
    bool glowsNow() const;
    void applyGlow(juce::Graphics &g, juce::Drawable &drawable, int width, int height);
    // The icon file of that name from Kiv's interfaces folder, else the
    // search path, through the SVG check; null when missing or refused.
    static std::unique_ptr<juce::Drawable> createDrawableForIcon(symbol *name);
    // The drawable recoloured: black to foreground, white to background.
    static std::unique_ptr<juce::Drawable> recolour(const juce::Drawable &d, juce::Colour fg,
                                                    juce::Colour bg);

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void visibilityChanged() override;
    void resized() override;
    void clicked() override;
    // The caption takes the tooltip's place.
    juce::String getTooltip() override { return {}; }
    bool getToolbarItemSizes(int depth, bool vertical, int &preferred, int &min, int &max) override;
    void paintButtonArea(juce::Graphics &g, int width, int height, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int> &) override;
    void timerCallback() override;
    void enablementChanged() override;

private:
    object *windowOfView(object *view) const;
    juce::Point<int> clickPoint() const;
    void popupMenu(object *view);

    t_jtoolbaritem *item_;
    PatcherToolbarComponent *toolbar_;
    t_jcommand *command_ = nullptr;
    std::unique_ptr<juce::Drawable> icon_, downIcon_;
    bool hidesCaptionOnClick_ = false;
    bool holdPending_ = false;
    bool holdFired_ = false;
    bool menuShowing_ = false;
    std::unique_ptr<ToolbarControlComponent> controlComponent_;
    object *controlObject_ = nullptr;
    std::unique_ptr<juce::GlowEffect> glow_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarItemComponent)
};

// The hint naming an item, shown in the overlay of the item's window.
class ToolbarCaptionComponent : public juce::Component, public juce::Timer {
public:
    static constexpr int kHeight = 26, kPadding = 14, kTextX = 7, kTickMs = 250;
    // target and limit are screen rectangles; position is the toolbar
    // position (0 above, 1 below, 2 right of, 3 left of the target).
    ToolbarCaptionComponent(ToolbarCaptionContainer *container, const juce::String &text,
                            juce::Rectangle<int> target, int position, juce::Rectangle<int> limit,
                            juce::Colour textColour, juce::Colour background, bool edgeLines);
    ~ToolbarCaptionComponent() override;
    // Where a caption of that width goes for the target, moved inside the
    // limit (all screen rectangles).
    static juce::Rectangle<int> place(int width, juce::Rectangle<int> target, int position,
                                      juce::Rectangle<int> limit);
    // Shows it in the overlay of the window under the target: at once, or
    // after 500 ms. Without such a window it stays hidden.
    void show(bool immediately);
    void setText(const juce::String &text);
    const juce::String &getText() const { return text_; }
    juce::Rectangle<int> getScreenPlace() const { return screen_; }
    bool isShownNow() const { return shown_; }
    // The window overlay it shows in (for a target on the screen), or null.
    static juce::Component *overlayAt(juce::Rectangle<int> target);
    void paint(juce::Graphics &g) override;
    void timerCallback() override;

private:
    void showNow();

    ToolbarCaptionContainer *container_;
    juce::String text_;
    juce::Font font_;
    juce::Rectangle<int> target_, limit_, screen_;
    int position_;
    juce::Colour textColour_, backgroundColour_;
    bool edgeLines_;
    bool shown_ = false;
    juce::Component::SafePointer<juce::Component> overlay_;
};
