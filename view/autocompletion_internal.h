// What the completion component's files share: the state every popup of
// the process shares, and small text and colour helpers. Main thread.
#ifndef KIV_VIEW_AUTOCOMPLETION_INTERNAL_H
#define KIV_VIEW_AUTOCOMPLETION_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/kivtypes.h"

#include <set>

namespace kiv::view::completion {

struct Shared {
    // Section open states, kept from one popup to the next.
    bool textCompletionOpen = true, descriptionsTagsOpen = true, argumentsOpen = true,
         attributesOpen = true;
    // The content size the user last gave a popup (0: not yet).
    int windowHSize = 0, windowVSize = 0;
    bool winnersRead = false;
    std::set<symbol *> winners;
};

Shared &shared();

/* An interface colour by name (black when unknown). */
juce::Colour colour(const char *name);

inline juce::String utf8(const char *s)
{
    return s ? juce::String::fromUTF8(s) : juce::String();
}

} // namespace kiv::view::completion

#endif
