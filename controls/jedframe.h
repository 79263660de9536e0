// JedFrameComponent: what a text-editor window shows. The find bar at the
// top (hidden until asked for), the editing area of a JedTextEditor (code,
// line numbers, annotations) and the status line at the bottom. The frame
// owns the editor and all its children; its owner gets the find bar's
// messages and the status line's requests. Main thread only. C++ only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "controls/jedlinecomponent.h"
#include "controls/jedtexteditor.h"
#include "kernel/kivtypes.h"

class FindComponent;

class JedFrameComponent : public juce::Component {
public:
    // owner: the kernel object the editor answers to (its "syntax" picks
    // the tokeniser), or null; it must outlive the frame.
    explicit JedFrameComponent(object *owner);
    ~JedFrameComponent() override;

    // Makes the editor, the find bar (without "Select All", the owner its
    // master) and the status line. For a change of syntax the owner deletes
    // and makes them again: the document and its undo history are new.
    void makeEditorComponents();
    void deleteEditorComponents();

    // Shows the find bar with its field given the keys and its text
    // selected, or hides it; lays the frame out again either way.
    void showFindBar(bool show);
    bool isFindBarShown() const;

    JedTextEditor *getEditor() const { return editor_.get(); }
    FindComponent *getFindBar() const { return findBar_.get(); }
    JedLineComponent *getStatusLine() const { return statusLine_.get(); }
    object *getOwner() const { return owner_; }

    void resized() override;

private:
    object *owner_;
    std::unique_ptr<JedTextEditor> editor_;
    std::unique_ptr<FindComponent> findBar_;
    std::unique_ptr<JedLineComponent> statusLine_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedFrameComponent)
};
