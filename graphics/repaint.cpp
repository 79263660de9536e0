// Repaints asked for on other threads, handed to the message thread.
#include "graphics/repaint.h"

namespace kiv::graphics {

namespace {

bool on_message_thread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

} // namespace

Repainter::Repainter(juce::Component &component) : component_(component)
{
    // Made on the message thread: a manager made later by a worker's
    // first post would take that worker for the message thread.
    juce::MessageManager::getInstance();
}

Repainter::~Repainter()
{
    cancelPendingUpdate();
}

void Repainter::repaint()
{
    if (on_message_thread()) {
        component_.repaint();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        whole_ = true;
        pending_.clear();
    }
    triggerAsyncUpdate();
}

void Repainter::repaint(juce::Rectangle<int> area)
{
    if (on_message_thread()) {
        component_.repaint(area);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (whole_)
            return; // already coming, and posted
        pending_.add(area);
    }
    triggerAsyncUpdate();
}

void Repainter::handleAsyncUpdate()
{
    bool whole = false;
    juce::RectangleList<int> areas;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(whole, whole_);
        areas.swapWith(pending_);
    }
    if (whole) {
        component_.repaint();
        return;
    }
    for (const juce::Rectangle<int> &r : areas)
        component_.repaint(r);
}

} // namespace kiv::graphics
