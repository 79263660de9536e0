// Sound-file headers through JUCE's audio format readers.
#include "app/soundfileinfo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Checks the path, then has a JUCE reader, made and dropped within the call, parse the header for
// its channel count; each check that fails answers 0.
extern "C" long kiv_soundfile_channels(const char *path)
{
    if (!path || !*path || !juce::File::isAbsolutePath(path))
        return 0;
    const juce::File file(juce::String::fromUTF8(path));
    if (!file.existsAsFile())
        return 0;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    return reader ? static_cast<long>(reader->numChannels) : 0;
}
