// The audio formats Kiv adds to JUCE's for the sound-file object: the raw
// format (headerless big-endian 32-bit words, any data at all), a reader of
// AU files over the sound-file header parser, a writer of AIFC 32-bit
// float files (JUCE writes only integer AIFF), the AIFF instrument and
// marker blocks made from a reader's metadata, and an output stream that
// replaces its file atomically. C++ only; used from any one thread at a
// time per object.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

#include "data/atomicfile.h"

namespace kiv::midi {

// "Vmr Raw file" (".data", ".raw"): one channel of 32-bit big-endian
// integers, read from any stream; its owner sets the length.
class VmrRawAudioFormat : public juce::AudioFormat {
public:
    VmrRawAudioFormat();
    ~VmrRawAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    // A reader on any stream (the raw format accepts all data).
    juce::AudioFormatReader *createReaderFor(juce::InputStream *stream,
                                             bool deleteStreamIfOpeningFails) override;
    // A writer of 8, 16, 24 or 32 bits (floats with isFloat); none for
    // other depths.
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *stream, double rate,
                                             unsigned int channels, int bits,
                                             const juce::StringPairArray &metadata,
                                             int quality) override;
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *stream, double rate,
                                             unsigned int channels, int bits,
                                             const juce::StringPairArray &metadata, int quality,
                                             bool isFloat);
};

class VmrRawAudioFormatReader : public juce::AudioFormatReader {
public:
    explicit VmrRawAudioFormatReader(juce::InputStream *stream);
    ~VmrRawAudioFormatReader() override;
    bool readSamples(int *const *dest, int destChannels, int destOffset, juce::int64 start,
                     int count) override;
};

class VmrRawAudioFormatWriter : public juce::AudioFormatWriter {
public:
    VmrRawAudioFormatWriter(juce::OutputStream *stream, double rate, unsigned int channels,
                            unsigned int bits, bool isFloat);
    ~VmrRawAudioFormatWriter() override;
    bool write(const int **samples, int count) override;

private:
    juce::MemoryBlock scratch;
};

// AU files (".au", ".snd"): integer, float, µ-law and A-law data, read as
// 32-bit floats. The header is sndfile's au_parseheader.
class KivAuAudioFormat : public juce::AudioFormat {
public:
    KivAuAudioFormat();
    ~KivAuAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // A reader when the stream holds an AU header of a coding it reads.
    juce::AudioFormatReader *createReaderFor(juce::InputStream *stream,
                                             bool deleteStreamIfOpeningFails) override;
    // Kiv writes no AU through JUCE: none.
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *, double, unsigned int, int,
                                             const juce::StringPairArray &, int) override
    {
        return nullptr;
    }
};

// An AIFC writer of 32-bit big-endian floats ("fl32", COMM sample size
// 32); the header's sizes are rewritten when it is deleted.
juce::AudioFormatWriter *create_aifc_float_writer(juce::OutputStream *stream, double rate,
                                                  unsigned int channels);

// The AIFF instrument block (sndfile_instrument layout) from an AIFF
// reader's metadata; empty when the file had no instrument chunk.
std::vector<unsigned char> instrument_block(const juce::StringPairArray &metadata);
// The AIFF marker block (at least SNDFILE_MARKERS_MIN_BYTES) from an AIFF
// reader's metadata; empty when the file had no marker chunk.
std::vector<unsigned char> marker_block(const juce::StringPairArray &metadata);

// An output stream into a kiv::data::AtomicFile the caller has opened and
// will commit or abandon. The first failure's errno goes to error, which
// outlives the stream (a writer deletes its stream last of all, after
// its final header write); every later call fails.
class AtomicFileOutputStream : public juce::OutputStream {
public:
    AtomicFileOutputStream(kiv::data::AtomicFile &file, long &error) : file_(file), error_(error)
    {
    }
    void flush() override {}
    bool setPosition(juce::int64 position) override;
    juce::int64 getPosition() override;
    bool write(const void *data, size_t bytes) override;

private:
    kiv::data::AtomicFile &file_;
    long &error_;
};

} // namespace kiv::midi
