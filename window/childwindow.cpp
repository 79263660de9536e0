// Child windows through WM_TRANSIENT_FOR.
#include "window/childwindow.h"
#include "window/childwindow_x11.h"

namespace {

// Gives 0 for a null component and for one without a peer, that is, not on the desktop; the
// callers take 0 as no window.
unsigned long native_window(juce::Component *c)
{
    auto *peer = c ? c->getPeer() : nullptr;
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

} // namespace

void AssociateWithParent(juce::Component *child, juce::Component *parent)
{
    const unsigned long c = native_window(child), p = native_window(parent);
    if (c && p)
        x11_set_transient_for(c, p);
}

void DisassociateFromParent(juce::Component *child)
{
    const unsigned long c = native_window(child);
    // Only a window that carries the mark is touched.
    if (c && x11_transient_for(c))
        x11_clear_transient_for(c);
}

unsigned long ParentWindowOf(juce::Component *child)
{
    return x11_transient_for(native_window(child));
}

void MakeParentKeyWindow(juce::Component *child)
{
    const unsigned long parent = ParentWindowOf(child);
    if (!parent)
        return;
    // The X property gives only a window id, so the peers are searched for the one with that
    // handle. A parent that belongs to another program matches none, and nothing happens.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
        auto *peer = juce::ComponentPeer::getPeer(i);
        if (reinterpret_cast<unsigned long>(peer->getNativeHandle()) == parent) {
            peer->toFront(true);
            peer->grabFocus();
            return;
        }
    }
}
