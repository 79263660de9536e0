// The process-wide list of audio device types, opened to the tests: a type
// the tests make (one whose devices they control) is added to it and taken
// away again. Main thread, with no wrapper of that type alive.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

#include "midi/jaudiowrapper.h"

namespace kiv::midi {

// Appends the type, named by its type name, after the machine's types.
void jaudiowrapper_addtype(std::unique_ptr<juce::AudioIODeviceType> type);

// Takes the type of that name out of the list and deletes it; the
// machine's own types stay.
void jaudiowrapper_removetype(const juce::String &name);

} // namespace kiv::midi
