// Kiv's own audio formats for the sound-file object (see the header).
#include "midi/soundfile_formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "midi/sndfileinfo.h"

namespace kiv::midi {

namespace {

const char *const kRawName = "Vmr Raw file";
const char *const kAuName = "AU file";
const char *const kAifcName = "AIFF file";

// Frames decoded or encoded per pass: a bounded scratch buffer whatever
// the caller asks for.
constexpr int kFramesPerPass = 4096;

// The formats here only advertise these rates. The create functions do not test a rate against the
// list, so another rate is passed on as given.
constexpr int kSampleRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

juce::Array<int> sample_rates()
{
    juce::Array<int> rates;
    for (int r : kSampleRates)
        rates.add(r);
    return rates;
}

juce::uint32 read_be32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift. A plain p[0] << 24 would be an int shift
    // that reaches the sign bit for bytes of 0x80 and up.
    return juce::uint32(p[0]) << 24 | juce::uint32(p[1]) << 16 | juce::uint32(p[2]) << 8 | p[3];
}

void write_be32(unsigned char *p, juce::uint32 v)
{
    p[0] = juce::uint8(v >> 24);
    p[1] = juce::uint8(v >> 16);
    p[2] = juce::uint8(v >> 8);
    p[3] = juce::uint8(v);
}

int float_bits(float f)
{
    // JUCE passes float samples through int buffers, so the bit pattern has to move unchanged:
    // 1.0f becomes 0x3F800000, not 1. memcpy does this without breaking the aliasing rules.
    int i;
    std::memcpy(&i, &f, sizeof i);
    return i;
}

float float_of_bits(juce::uint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// G.711 expansions to the 16-bit range, scaled to floats below.
int ulaw_to_linear(unsigned char u)
{
    // Mu-law bytes are stored inverted. After the flip, bit 7 is the sign (set means negative),
    // bits 4 to 6 are the shift and bits 0 to 3 the step. The bias 0x84 is added before the shift
    // and taken off after it. Byte 0xFF flips to 0 and gives 132 - 132 = 0; byte 0x00 flips to
    // 0xFF and gives 132 - (252 << 7) = -32124.
    u = static_cast<unsigned char>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int alaw_to_linear(unsigned char a)
{
    // A-law has every second bit inverted, which the XOR undoes. Here a set sign bit means
    // positive, the reverse of the mu-law test above.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    // Segments 0 and 1 share one step size, and only the higher ones shift. The added 8 puts the
    // result in the middle of its step, so no code gives exactly 0: 0xD5 gives 8 and 0x55 gives
    // -8. The largest value is (240 + 264) << 6 = 32256, from 0xAA.
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

// One AU sample as a float.
float au_sample(const unsigned char *p, const sndfile_info_record &r)
{
    switch (juce::uint32(r.compression)) {
    case SNDFILE_COMP_ULAW:
        return float(ulaw_to_linear(p[0])) / 32768.0f;
    case SNDFILE_COMP_ALAW:
        return float(alaw_to_linear(p[0])) / 32768.0f;
    case SNDFILE_COMP_FLOAT32:
        return float_of_bits(read_be32(p));
    case SNDFILE_COMP_FLOAT64: {
        // The high word comes first in the file. The 64 bits are put together as an integer and
        // then copied into the double, so the result does not depend on the host's byte order.
        const juce::uint64 bits = juce::uint64(read_be32(p)) << 32 | read_be32(p + 4);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return float(d);
    }
    default: {
        // Signed big-endian integers of 1 to 4 bytes, left-aligned.
        juce::uint32 v = 0;
        for (long i = 0; i < r.samplebytes; i++)
            v |= juce::uint32(p[i]) << (24 - 8 * i);
        // Because the sample is left-aligned, its sign bit lands in bit 31 and one divisor serves
        // every width. The 16-bit bytes C0 00 become 0xC0000000, which is -1073741824 and gives
        // -0.5.
        return float(double(juce::int32(v)) / 2147483648.0);
    }
    }
}

// Reads an AU stream by seeking to the frames asked for and turning each sample into a float
// through au_sample. Positions come from the parsed header record, whose dataoffset must already
// count from the start of the stream.
class KivAuAudioFormatReader : public juce::AudioFormatReader {
public:
    KivAuAudioFormatReader(juce::InputStream *stream, const sndfile_info_record &r)
        : AudioFormatReader(stream, kAuName), info(r)
    {
        sampleRate = r.samplerate;
        // These two describe what readSamples delivers, not what the file holds: 8-bit mu-law is
        // also reported as 32-bit float, because au_sample converts every coding.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = juce::uint32(r.channels);
        // The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames,
        // and the 2 bytes left over are not read.
        lengthInSamples = juce::int64(r.datasize / juce::uint64(r.samplebytes * r.channels));
    }

    bool readSamples(int *const *dest, int destChannels, int destOffset, juce::int64 start,
                     int count) override
    {
        // JUCE takes count by reference here. For a request that runs past the end it zeroes the
        // destination and cuts count to the frames that exist. That can be zero or negative, and
        // then the loop below does not run.
        clearSamplesBeyondAvailableLength(dest, destChannels, destOffset, start, count,
                                          lengthInSamples);
        const long frameBytes = info.samplebytes * info.channels;
        std::vector<unsigned char> bytes;
        while (count > 0) {
            const int n = std::min(count, kFramesPerPass);
            bytes.assign(size_t(n) * size_t(frameBytes), 0);
            if (!input->setPosition(info.dataoffset + start * frameBytes))
                return false;
            input->read(bytes.data(), int(bytes.size())); // a short file reads as silence
            for (int ch = 0; ch < destChannels; ch++) {
                // A null entry means the caller does not want that channel.
                if (!dest[ch])
                    continue;
                for (int i = 0; i < n; i++) {
                    const unsigned char *p = bytes.data() + size_t(i) * size_t(frameBytes) +
                                             size_t(ch) * size_t(info.samplebytes);
                    // The int slot receives the float's bits, as usesFloatingPointData promises
                    // the caller.
                    dest[ch][destOffset + i] = float_bits(au_sample(p, info));
                }
            }
            count -= n;
            start += n;
            destOffset += n;
        }
        return true;
    }

private:
    // A copy of its own, since the record filled in createReaderFor is a local there.
    sndfile_info_record info;
};

// An AIFC file of 32-bit big-endian floats. The header goes first with
// the sizes of no data, and again with the real sizes when the writer is
// deleted.
class AifcFloatWriter : public juce::AudioFormatWriter {
public:
    AifcFloatWriter(juce::OutputStream *stream, double rate, unsigned int channels)
        : AudioFormatWriter(stream, kAifcName, rate, channels, 32)
    {
        usesFloatingPointData = true;
        // The header may not start at byte 0 of the stream, so its place is kept for the rewrite
        // in the destructor.
        headerStart = output->getPosition();
        writeHeader();
    }

    ~AifcFloatWriter() override
    {
        // This has to happen in the derived destructor, because the base class deletes the stream
        // afterwards. If the seek fails, the header in the file keeps the sizes of no data.
        if (output->setPosition(headerStart))
            writeHeader();
    }

    bool write(const int **samples, int count) override
    {
        for (int done = 0; done < count;) {
            const int n = std::min(count - done, kFramesPerPass);
            scratch.setSize(size_t(n) * numChannels * 4);
            auto *out = static_cast<unsigned char *>(scratch.getData());
            // Frames are interleaved, channel by channel. The ints already hold float bits, so
            // writing them big-endian gives big-endian floats: 1.0f goes out as 3F 80 00 00. A
            // null channel is written as 0.0.
            for (int i = 0; i < n; i++)
                for (unsigned int ch = 0; ch < numChannels; ch++, out += 4)
                    write_be32(out, samples[ch] ? juce::uint32(samples[ch][done + i]) : 0);
            if (!output->write(scratch.getData(), scratch.getSize()))
                return false;
            done += n;
        }
        // A failed pass returns before this line, so the final header counts only calls that were
        // written whole.
        frames += count;
        return true;
    }

private:
    void writeHeader()
    {
        unsigned char h[SNDFILE_MAX_HEADER_BYTES];
        // Four bytes a sample, so 1000 stereo frames make 8000 bytes. Only this size differs
        // between the two header writes; the header length must stay the same, or the second would
        // run into the samples or leave a gap.
        const unsigned long bytes = static_cast<unsigned long>(frames) * numChannels * 4;
        const long n = sf_aifc_headerbytes(h, bytes, long(numChannels), 32, 4, long(sampleRate),
                                           long(SNDFILE_COMP_FLOAT32));
        // A length of 0 means the sizes do not fit the header. At the final rewrite nothing is
        // then written and the earlier header stays in place.
        if (n > 0)
            output->write(h, size_t(n));
    }

    juce::int64 headerStart = 0;
    juce::int64 frames = 0;
    juce::MemoryBlock scratch;
};

int metadata_int(const juce::StringPairArray &m, const juce::String &key)
{
    // A missing key and text that is not a number both give 0.
    return m.getValue(key, "0").getIntValue();
}

template <typename T> void put(std::vector<unsigned char> &b, size_t at, T v)
{
    // Stores the value in host byte order, at an offset that need not be aligned. The vector must
    // already reach at + sizeof v, as nothing is checked here.
    std::memcpy(b.data() + at, &v, sizeof v);
}

} // namespace

// ---- raw format -------------------------------------------------------------

VmrRawAudioFormat::VmrRawAudioFormat() : AudioFormat(kRawName, ".data .raw") {}
VmrRawAudioFormat::~VmrRawAudioFormat() = default;

juce::Array<int> VmrRawAudioFormat::getPossibleSampleRates() { return sample_rates(); }
juce::Array<int> VmrRawAudioFormat::getPossibleBitDepths() { return {32}; }

juce::AudioFormatReader *VmrRawAudioFormat::createReaderFor(juce::InputStream *stream, bool)
{
    // The flag for deleting the stream has no use here, since only a null stream gives no reader.
    return stream ? new VmrRawAudioFormatReader(stream) : nullptr;
}

juce::AudioFormatWriter *VmrRawAudioFormat::createWriterFor(juce::OutputStream *stream,
                                                            double rate, unsigned int channels,
                                                            int bits,
                                                            const juce::StringPairArray &metadata,
                                                            int quality)
{
    // The JUCE interface has no argument for float data, so this path asks for integer samples.
    return createWriterFor(stream, rate, channels, bits, metadata, quality, false);
}

juce::AudioFormatWriter *VmrRawAudioFormat::createWriterFor(juce::OutputStream *stream,
                                                            double rate, unsigned int channels,
                                                            int bits, const juce::StringPairArray &,
                                                            int, bool isFloat)
{
    // The writer copies bits / 8 bytes out of a 4-byte word, so whole bytes up to 32 bits are the
    // limit. On refusal the stream is not deleted and stays with the caller.
    if (!stream || channels == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return nullptr;
    return new VmrRawAudioFormatWriter(stream, rate, channels, unsigned(bits), isFloat);
}

VmrRawAudioFormatReader::VmrRawAudioFormatReader(juce::InputStream *stream)
    : AudioFormatReader(stream, kRawName)
{
    // Raw data has no header to read, so these values are fixed. readSamples clips each request to
    // lengthInSamples, and while that is 0 it delivers only zeros.
    sampleRate = 44100;
    bitsPerSample = 32;
    numChannels = 1;
    usesFloatingPointData = false;
    lengthInSamples = 0;
}

VmrRawAudioFormatReader::~VmrRawAudioFormatReader() = default;

bool VmrRawAudioFormatReader::readSamples(int *const *dest, int destChannels, int destOffset,
                                          juce::int64 start, int count)
{
    clearSamplesBeyondAvailableLength(dest, destChannels, destOffset, start, count,
                                      lengthInSamples);
    if (count <= 0 || destChannels < 1 || !dest[0])
        return true;
    int *out = dest[0] + destOffset;
    if (!input->setPosition(start * 4))
        return true;
    // A failed read counts as 0 bytes, and the division keeps whole samples only. If 10 bytes
    // arrive, got is 2 and the fill overwrites the half-read third sample along with the rest.
    const int got = std::max(0, input->read(out, count * 4)) / 4;
    std::fill(out + got, out + count, 0);
    for (int i = 0; i < got; i++) {
        unsigned char b[4];
        // The data was read straight into the caller's buffer and is converted in place, so each
        // word is copied out before its slot is overwritten.
        std::memcpy(b, out + i, 4);
        out[i] = int(read_be32(b));
    }
    return true;
}

VmrRawAudioFormatWriter::VmrRawAudioFormatWriter(juce::OutputStream *stream, double rate,
                                                 unsigned int channels, unsigned int bits,
                                                 bool isFloat)
    : AudioFormatWriter(stream, kRawName, rate, channels, bits)
{
    usesFloatingPointData = isFloat;
}

VmrRawAudioFormatWriter::~VmrRawAudioFormatWriter() = default;

bool VmrRawAudioFormatWriter::write(const int **samples, int count)
{
    const unsigned int bytes = bitsPerSample / 8;
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, kFramesPerPass);
        scratch.setSize(size_t(n) * numChannels * bytes);
        auto *out = static_cast<unsigned char *>(scratch.getData());
        for (int i = 0; i < n; i++) {
            for (unsigned int ch = 0; ch < numChannels; ch++) {
                unsigned char word[4];
                // The top bits of each 32-bit word; a float's bits whole.
                write_be32(word, samples[ch] ? juce::uint32(samples[ch][done + i]) : 0);
                // The word is big-endian, so its first bytes are the most significant: at 16 bits
                // 0x12345678 is written as 12 34, cut off without rounding.
                std::memcpy(out, word, bytes);
                out += bytes;
            }
        }
        if (!output->write(scratch.getData(), scratch.getSize()))
            return false;
        done += n;
    }
    return true;
}

// ---- AU -----------------------------------------------------------------------

KivAuAudioFormat::KivAuAudioFormat() : AudioFormat(kAuName, ".au .snd") {}
KivAuAudioFormat::~KivAuAudioFormat() = default;

juce::Array<int> KivAuAudioFormat::getPossibleSampleRates() { return sample_rates(); }
juce::Array<int> KivAuAudioFormat::getPossibleBitDepths() { return {8, 16, 24, 32}; }

juce::AudioFormatReader *KivAuAudioFormat::createReaderFor(juce::InputStream *stream,
                                                           bool deleteStreamIfOpeningFails)
{
    unsigned char header[24];
    sndfile_info_record r{};
    // The header may sit at an offset in the stream, so the parser is given the length from here
    // on, not the whole length.
    const juce::int64 start = stream ? stream->getPosition() : 0;
    if (stream && stream->read(header, sizeof header) == int(sizeof header) &&
        au_parseheader(header, stream->getTotalLength() - start, &r) == 0 && r.samplebytes > 0) {
        // The parser counts from the header, while the reader seeks from the start of the stream.
        // With a header at 100 and data 24 bytes into it, the samples begin at 124.
        r.dataoffset += long(start);
        return new KivAuAudioFormatReader(stream, r);
    }
    // The stream has been read from by now, so a caller that keeps it finds its position moved.
    if (deleteStreamIfOpeningFails)
        delete stream;
    return nullptr;
}

// ---- AIFC float writer, AIFF blocks ----------------------------------------------

juce::AudioFormatWriter *create_aifc_float_writer(juce::OutputStream *stream, double rate,
                                                  unsigned int channels)
{
    // AIFF stores the channel count in a 16-bit field. On refusal the stream stays with the
    // caller.
    if (!stream || channels == 0 || channels > 0xFFFF)
        return nullptr;
    return new AifcFloatWriter(stream, rate, channels);
}

std::vector<unsigned char> instrument_block(const juce::StringPairArray &m)
{
    std::vector<unsigned char> b;
    // This key alone decides whether there is a block. An empty vector means none; the other keys
    // default to 0.
    if (!m.containsKey("MidiUnityNote"))
        return b;
    b.assign(SNDFILE_INSTRUMENT_MIN_BYTES, 0);
    std::memcpy(b.data(), "INST", 4);
    // The size leaves out the 8 bytes of identifier and size: six single bytes and seven 16-bit
    // fields make 20.
    put<juce::int32>(b, offsetof(sndfile_instrument, size), 20);
    const struct {
        size_t at;
        const char *key;
    } bytes[] = {{offsetof(sndfile_instrument, basenote), "MidiUnityNote"},
                 {offsetof(sndfile_instrument, detune), "Detune"},
                 {offsetof(sndfile_instrument, lownote), "LowNote"},
                 {offsetof(sndfile_instrument, highnote), "HighNote"},
                 {offsetof(sndfile_instrument, lowvelocity), "LowVelocity"},
                 {offsetof(sndfile_instrument, highvelocity), "HighVelocity"}};
    // Each value is cut to its low 8 bits, which keeps small negative numbers intact: a Detune of
    // -5 is stored as 0xFB and reads back as -5 from the signed field.
    for (const auto &f : bytes)
        b[f.at] = juce::uint8(metadata_int(m, f.key));
    const struct {
        size_t at;
        const char *key;
    } shorts[] = {{offsetof(sndfile_instrument, gain), "Gain"},
                  {offsetof(sndfile_instrument, sustainmode), "Loop0Type"},
                  {offsetof(sndfile_instrument, sustainbegin), "Loop0StartIdentifier"},
                  {offsetof(sndfile_instrument, sustainend), "Loop0EndIdentifier"},
                  {offsetof(sndfile_instrument, releasemode), "Loop1Type"},
                  {offsetof(sndfile_instrument, releasebegin), "Loop1StartIdentifier"},
                  {offsetof(sndfile_instrument, releaseend), "Loop1EndIdentifier"}};
    for (const auto &f : shorts)
        put<juce::int16>(b, f.at, juce::int16(metadata_int(m, f.key)));
    return b;
}

std::vector<unsigned char> marker_block(const juce::StringPairArray &m)
{
    std::vector<unsigned char> b;
    if (!m.containsKey("NumCuePoints"))
        return b;
    // One pass over the pairs: a look-up each would be quadratic in a
    // file's (up to 65535) markers.
    std::map<juce::String, juce::String> values;
    // The map compares keys with their case, whatever the pair array itself does, and emplace
    // keeps the first of two equal keys.
    for (int i = 0; i < m.size(); i++)
        values.emplace(m.getAllKeys()[i], m.getAllValues()[i]);
    const auto value = [&values](const juce::String &key) {
        const auto it = values.find(key);
        return it == values.end() ? juce::String() : it->second;
    };
    // The count is stored in 16 bits, so it is held to that range, and a negative number gives 0.
    // A cue whose keys are missing still gets an entry, with identifier 0, position 0 and an empty
    // name, so the count matches the entries.
    const int count = std::clamp(value("NumCuePoints").getIntValue(), 0, 0xFFFF);
    // Room for the identifier, the size and the count. The last two are filled in after the loop,
    // when the total is known.
    b.assign(10, 0);
    std::memcpy(b.data(), "MARK", 4);
    for (int i = 0; i < count; i++) {
        const juce::String cue = "Cue" + juce::String(i);
        const juce::String text = value("CueLabel" + juce::String(i) + "Text");
        // The length of a counted name is a single byte, hence the cut at 255.
        const size_t length = std::min<size_t>(text.getNumBytesAsUTF8(), 255);
        // An offset and not a pointer, because the resize may move the data. A name of 4 bytes
        // takes 6 + 1 + 4 + 1 = 12 bytes, one of 3 takes 10, so each entry starts at an even
        // offset.
        const size_t at = b.size();
        // Identifier, position, counted name padded to an even total.
        b.resize(at + 6 + 1 + length + ((1 + length) & 1), 0);
        put<juce::int16>(b, at, juce::int16(value(cue + "Identifier").getIntValue()));
        // Read as 64 bits and then cut to 32, so an offset above 2^31 - 1 keeps its unsigned bit
        // pattern.
        put<juce::int32>(b, at + 2, juce::int32(value(cue + "Offset").getLargeIntValue()));
        b[at + 6] = juce::uint8(length);
        std::memcpy(b.data() + at + 7, text.toRawUTF8(), length);
    }
    // This must come before the padding below, so that the size covers the markers only. One
    // marker with a 4-byte name makes 22 bytes and a size of 14, though the block returned is 272
    // bytes long.
    put<juce::int32>(b, 4, juce::int32(b.size() - 8));
    put<juce::uint16>(b, 8, juce::uint16(count));
    if (b.size() < SNDFILE_MARKERS_MIN_BYTES)
        b.resize(SNDFILE_MARKERS_MIN_BYTES, 0);
    return b;
}

// ---- atomic output ---------------------------------------------------------------

bool AtomicFileOutputStream::setPosition(juce::int64 position)
{
    // The first error sticks: every later seek or write fails at once. An AifcFloatWriter on this
    // stream then cannot seek back, and its header keeps the sizes of no data.
    if (error_)
        return false;
    if (::lseek(file_.fd(), off_t(position), SEEK_SET) < 0) {
        // A zero error_ means success, so EIO stands in should errno be 0.
        error_ = errno ? errno : EIO;
        return false;
    }
    return true;
}

juce::int64 AtomicFileOutputStream::getPosition()
{
    const off_t at = ::lseek(file_.fd(), 0, SEEK_CUR);
    // A failed query gives 0 and does not set error_.
    return at < 0 ? 0 : juce::int64(at);
}

bool AtomicFileOutputStream::write(const void *data, size_t bytes)
{
    if (error_)
        return false;
    if (bytes == 0)
        return true;
    // The result of the file's write is kept as the error, with 0 for success.
    error_ = file_.write(data, bytes);
    return error_ == 0;
}

} // namespace kiv::midi
