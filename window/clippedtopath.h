// A component that shows a content component only inside a path: the
// content lives in a hidden holder that plays a desktop window through a
// substitute peer (no native window), is painted into an image and filled
// into the path, and receives the mouse events that land inside the path.
// The magnifier's lens. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::window {

class ClippedToPathComponent;

/* The hidden holder of the content, a "desktop window" whose peer is a
 * ClippedToPathPeer. */
class PeerHolderComp : public juce::Component {
public:
    explicit PeerHolderComp(ClippedToPathComponent *owner);
    ~PeerHolderComp() override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;
    juce::ComponentPeer *createNewPeer(int styleFlags, void *nativeWindowToAttachTo) override;

private:
    ClippedToPathComponent *owner_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PeerHolderComp)
};

class ClippedToPathComponent : public juce::Component {
public:
    ClippedToPathComponent();
    ~ClippedToPathComponent() override;

    /* The content shown (not owned); null empties the lens. */
    void setContentComponent(juce::Component *c);
    juce::Component *getContentComponent() const { return content_.getComponent(); }
    void setClippingPath(const juce::Path &p);
    const juce::Path &getClippingPath() const { return path_; }
    bool isComponentContentComponentOrHolderComponent(const juce::Component *c) const;
    PeerHolderComp *getHolder() const { return holder_.get(); }

    /* Gives the holder its substitute peer (a desktop entry without a
     * native window); until then the content gets no mouse events. Made
     * when the lens first shows, so that a lens made without a display
     * touches none. */
    void attachPeer();
    juce::ComponentPeer *getHolderPeer() const { return peer_; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void forward(const juce::MouseEvent &e);
    // True for a move or drag to where the last one was, with the same
    // buttons and keys; it is remembered as the last one.
    bool isRepeatedMove(const juce::MouseEvent &e);

    std::unique_ptr<PeerHolderComp> holder_;
    juce::Component::SafePointer<juce::Component> content_;
    juce::Path path_;
    juce::ComponentPeer *peer_ = nullptr;
    juce::Point<float> lastMove_{-1.0e9f, -1.0e9f};
    int lastMoveMods_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClippedToPathComponent)
};

} // namespace kiv::window
