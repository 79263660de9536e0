// Whether anything happened on the main thread: an X event read from the
// display, or a pass of the kernel's main-thread pump (clocks, queued
// elements, deferred calls). Between the two they cover everything that can
// change what a window shows of Kiv's state (a command's enable or check
// state, a patcher locked by a message). A display that has to ask for such
// state, rather than being told, asks while things happen and sleeps while
// nothing does: it notes the count it last saw, and when the count has not
// moved it waits to be woken by the next activity instead of asking again.
#pragma once

#include <cstdint>
#include <functional>

namespace kiv {

// Notes one piece of activity. Any thread, including inside Xlib with the
// display locked: it makes no X call and takes no lock Kiv holds around
// one; at most one wake-up a sleep is posted to the main thread.
void activity_note();

// The pieces of activity noted so far. Any thread.
uint64_t activity_count();

// Calls wake on the main thread once, at the first activity after the
// count seen (at once, through the message loop, when the count has
// already moved on). Main thread. The caller keeps wake safe to call late
// (a SafePointer) or calls activity_forget first.
void activity_sleep(uint64_t seen, std::function<void()> wake, const void *owner);
// Drops the owner's pending wakes. Main thread.
void activity_forget(const void *owner);

} // namespace kiv
