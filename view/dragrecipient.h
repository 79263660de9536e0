/*
 * DragRecipient: makes a component a drop target for the drag model
 * (view/jdrag.h). It takes the windowing library's callbacks for drags
 * inside Kiv (whose description is the drag's handle) and for files
 * dragged in from the desktop, and turns each into a direct message to a
 * kernel object, the drag receiver (a patcher, a box), with a second
 * object, the drag reference (the view), as context:
 *
 *   "acceptsdrag"     (drag, reference) -> long: the target takes it,
 *                     its drop actions added to the drag
 *   "couldacceptdrag" (drag, reference) -> long: asked after a refusal;
 *                     the target would take it in another state
 *   "dragenter"       (drag, reference, source, x, y)
 *   "dragmove"        (drag, reference, source, x, y, long *again):
 *                     again set asks for the actions anew
 *   "dragexit"        (drag, reference, source)
 *   "dragdrop"        (drag, reference, source, x, y)
 *   "dragfail"        (drag, reference)
 *
 * x and y are doubles in the recipient component's coordinates, or what a
 * derived class converts them to (the patcher component: canvas units).
 * The source is the dragging component, null for file drags. A receiver
 * without "acceptsdrag" is never interested. Main thread only.
 */
#ifndef KIV_VIEW_DRAGRECIPIENT_H
#define KIV_VIEW_DRAGRECIPIENT_H

#include "kiv.h"
#include "view/jdrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::view {

class DragRecipient : public juce::DragAndDropTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer {
public:
    /* How often a resting drag is moved again, so that a target can
     * change its mind (a locked view unlocking under Option). */
    static constexpr int kRestIntervalMs = 500;

    explicit DragRecipient(juce::Component *recipient = nullptr) : recipient_(recipient) {}
    ~DragRecipient() override { stopTimer(); }

    /* The kernel object that gets the messages; asked once it answers. */
    virtual object *getDragReceiver() { return nullptr; }
    /* The context of every message; asked before each question. */
    virtual object *getDragReference() { return nullptr; }
    void setRecipientComponent(juce::Component *c) { recipient_ = c; }

    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;
    /* Called with the drag at enter, move and each rest; the target may
     * move the drag image by *offset (true when it did). The last offset
     * is added to the drop point. */
    virtual bool itemGetDragImageOffset(const juce::String &description,
                                        juce::Component *source, int x, int y,
                                        juce::Point<int> &offset);

    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    void timerCallback() override;

    /* The drag the description names, the receiver found and the
     * reference asked anew; null when either is missing. */
    _jdrag *getDrag(const juce::String &description);

protected:
    /* A position of the recipient component as the receiver gets it;
     * unchanged here. */
    virtual juce::Point<double> toReceiver(juce::Point<int> p) { return p.toDouble(); }
    /* Before "dragdrop": stores the screen point of (x, y) as the drag's
     * global coordinates, where the drop menu opens. */
    virtual void setDropPoint(_jdrag *drag, juce::Point<int> p);
    void dragMoveInternal(_jdrag *drag, juce::Component *source, juce::Point<int> p);
    /* Sends "dragdrop" (the patcher's form; a box overrides it). */
    virtual void sendDragDrop(_jdrag *drag, juce::Component *source, juce::Point<double> p);
    object *receiver() const { return receiver_; }
    object *reference() const { return reference_; }

private:
    bool findReceiver();
    bool accepts(_jdrag *drag);
    void enter(_jdrag *drag, juce::Component *source, juce::Point<int> p);
    void exit(_jdrag *drag, juce::Component *source);
    juce::Point<int> offsetFor(_jdrag *drag, juce::Component *source, juce::Point<int> p);

    juce::Component *recipient_ = nullptr;
    object *receiver_ = nullptr;
    object *reference_ = nullptr;
    juce::Component::SafePointer<juce::Component> timerSource_;
    std::string timerHandle_; // the resting drag's handle, looked up anew
    juce::Point<int> imageOffset_;
};

/* The file drag of these names: kept when the same names in the same order
 * were dragged last (*isnew 0), else rebuilt with one item per usable name
 * (*isnew 1). Null when no name is usable. */
_jdrag *getFileDrag(const juce::StringArray &files, long *isnew);

/* The local file a dropped name stands for: a path as it is, or a
 * "file://" URI percent-decoded when its host is empty, "localhost" or
 * this machine's name. Nothing for other hosts, relative names and names
 * that are not valid UTF-8 once decoded. */
std::optional<std::string> dropFileName(const std::string &name);

} // namespace kiv::view

#endif
