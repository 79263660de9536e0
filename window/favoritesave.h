// The favourite-save bar: the strip a patcher window shows at its bottom
// edge while the user names a snippet being saved, then the result
// ("Snippet saved!" or "Save cancelled", with "View in Browser" after a
// save of several objects) until it fades away.
//
// Each use is driven by a "favoritesave" object (nobox), the bar's owner:
// it proposes the name, saves and opens the browser, and frees itself when
// the bar sends it "cleanup". A new owner is refused within a second of
// the previous bar's result. Main thread only.
#pragma once

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_favoritesave {
    object ob;
    object *view;
    symbol *command;
    long count;
    atom *objects; /* an own copy of count atoms */
    long snippetId;
} t_favoritesave;

/* Registers the class (once). */
void favoritesave_initclass(void);

/* A new owner for the view's selection, shown in the frame's bar
 * (PatcherFrameComponent *, may be null); null within 1000 ms of the last
 * bar's result phase, or without the class. The objects are copied. */
t_favoritesave *favoritesave_new(object *view, void *frame, symbol *command, long count,
                                 const atom *objects);

/* The proposed name: "snippet-" + the class of the first object (of the
 * object in it when it is a box) + the serial with at least three digits. */
void favoritesave_gettext(t_favoritesave *x, char **text);

#ifdef __cplusplus
}

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ClearableTextEditor;
class PatcherFrameComponent;
class UnderlinedButton;

// The clock the one-second rule and the result phase read (milliseconds);
// tests replace it. An empty function restores the real one.
void favoritesave_setclock(std::function<double()> clock);
// Where the serial and the last result phase stand (tests).
void favoritesave_resetshared();
long favoritesave_serial();

class FavoriteSaveComponent : public juce::Component,
                              public juce::TextEditor::Listener,
                              public juce::Button::Listener,
                              public juce::Timer,
                              public juce::ComponentListener {
public:
    static constexpr int kWidth = 310;
    static constexpr int kResultMs = 3000;
    static constexpr int kCancelledMs = 1000;
    static constexpr int kFadeMs = 400;

    explicit FavoriteSaveComponent(PatcherFrameComponent *frame);
    ~FavoriteSaveComponent() override;

    void setOwner(object *owner);
    object *getOwner() const { return owner_; }
    void activate(bool editing);
    void layout();

    bool isDone() const { return done_; }
    bool isCancelled() const { return cancelled_; }
    bool isFading() const { return fading_; }
    bool isTimerExpired() const { return timerExpired_; }
    juce::String getPhaseText() const;
    juce::TextEditor *getNameEditor() const;
    UnderlinedButton *getBrowserLink() const { return browserLink_.get(); }

    // The result time ran out (the timer's own callback; tests call it).
    void timerCallback() override;
    void fade();

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;

    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;
    void buttonClicked(juce::Button *) override;
    void componentMovedOrResized(juce::Component &, bool, bool) override { layout(); }

private:
    void focusLost();
    void finishFade();

    PatcherFrameComponent *frame_;
    std::unique_ptr<ClearableTextEditor> nameField_;
    int textX_ = 18;
    object *owner_ = nullptr;
    // Tells the owner it is done with ("cleanup", on which it frees itself),
    // forgetting it first.
    void releaseOwner();
    long count_ = 1;
    bool done_ = false;
    bool returnPressed_ = false;
    bool cancelled_ = false;
    bool timerExpired_ = false;
    bool mouseInside_ = false;
    bool fading_ = false;
    bool listening_ = false;
    std::unique_ptr<UnderlinedButton> browserLink_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FavoriteSaveComponent)
};
#endif
