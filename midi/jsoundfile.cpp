// The "jsoundfile" class: sound files opened, read, written and played
// through the audio formats (see the header).
#include "midi/jsoundfile.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "data/atomicfile.h"
#include "files/fileops.h"
#include "files/pathname.h"
#include "files/sysfile.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "midi/jsoundfile_internal.h"
#include "midi/sndfileinfo.h"
#include "midi/soundfile_formats.h"

namespace {

using kiv::midi::AtomicFileOutputStream;

kivclass *s_class = nullptr;

// Sample words read or written per pass (4 MB): bounded scratch buffers
// whatever the caller asks for, however many channels a file has.
constexpr long kWordsPerPass = 1L << 20;

long frames_per_pass(long channels)
{
    return std::max(1L, kWordsPerPass / channels);
}
// Default rate for writing and playback until "sr" or "preparetoplay".
constexpr int32_t kDefaultSampleRate = 44100;
// The playback resampler's channels.
constexpr int kResamplerChannels = 2;
// The widest frame opened: JUCE's WAVE and AIFF readers move through a
// file a whole frame at a time in a 5760-byte buffer, and a wider frame
// (a header claiming thousands of channels) would never move at all.
constexpr long kMaxFrameBytes = 480 * 3 * 4;
// 2^-31: a 32-bit integer sample word to a float.
constexpr double kIntToFloat = 1.0 / 2147483648.0;

const char *const kErrNoStream =
    "jsoundfile_writefloats: could not create output stream. check permissions of output "
    "directory.";
const char *const kErrBogusFormat = "jsoundfile_writefloats: bogus format specified";
const char *const kErrWriteFailed =
    "jsoundfile_writefloats: not enough memory for file, try running in 64-bits";

} // namespace

// The file and everything made from it; replaced whole by each open and
// freed whole by close. Destroyed in reverse order: the playback chain,
// then the reader (which owns the stream over file_data), then the data.
struct jsoundfile_chain {
    juce::MemoryBlock file_data;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> reader_source;
    std::unique_ptr<juce::AudioTransportSource> transport;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    juce::AudioBuffer<float> play_buffer;
    juce::AudioSourceChannelInfo play_info;
    std::vector<unsigned char> markers;
    bool prepared = false;
};

struct jsoundfile_impl {
    juce::SpinLock lock; // held by a playback block and by swaps of chain
    std::unique_ptr<jsoundfile_chain> chain;
    juce::File file; // what writefloats writes; none after a memory open
    bool has_file = false;
    bool failure_posted = false;
};

namespace {

juce::AudioFormatReader *reader_of(t_jsoundfile *x)
{
    return x && x->impl && x->impl->chain ? x->impl->chain->reader.get() : nullptr;
}

// Swaps the object's chain for next under the lock, which also guards the
// flags a playback block reads: open with a chain, not playing. The old
// chain is returned to be freed outside the lock.
std::unique_ptr<jsoundfile_chain> swap_chain(t_jsoundfile *x, std::unique_ptr<jsoundfile_chain> next)
{
    const juce::SpinLock::ScopedLockType hold(x->impl->lock);
    std::swap(x->impl->chain, next);
    x->is_open = x->impl->chain ? 1 : 0;
    x->playing = 0;
    x->markers = x->impl->chain && !x->impl->chain->markers.empty()
                     ? x->impl->chain->markers.data()
                     : nullptr;
    return next;
}

void clear_instrument(t_jsoundfile *x)
{
    for (int32_t *field :
         {&x->sustain_loop_mode, &x->sustain_loop_start, &x->sustain_loop_end,
          &x->release_loop_mode, &x->release_loop_start, &x->release_loop_end, &x->base_pitch,
          &x->detune, &x->low_pitch, &x->high_pitch, &x->low_velocity, &x->high_velocity,
          &x->gain})
        *field = 0;
}

void set_instrument(t_jsoundfile *x, const std::vector<unsigned char> &block)
{
    if (block.size() < sizeof(sndfile_instrument))
        return;
    sndfile_instrument inst;
    std::memcpy(&inst, block.data(), sizeof inst);
    x->base_pitch = inst.basenote;
    x->detune = inst.detune;
    x->low_pitch = inst.lownote;
    x->high_pitch = inst.highnote;
    x->low_velocity = inst.lowvelocity;
    x->high_velocity = inst.highvelocity;
    x->gain = inst.gain;
    x->sustain_loop_mode = inst.sustainmode;
    x->sustain_loop_start = inst.sustainbegin;
    x->sustain_loop_end = inst.sustainend;
    x->release_loop_mode = inst.releasemode;
    x->release_loop_start = inst.releasebegin;
    x->release_loop_end = inst.releaseend;
}

// The formats tried, in order: the raw format last, as it takes anything.
void register_formats(juce::AudioFormatManager &formats)
{
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new kiv::midi::KivAuAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    formats.registerFormat(new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat(new kiv::midi::VmrRawAudioFormat(), false);
}

int32_t format_code(const juce::String &name)
{
    if (name == "FLAC file")
        return JSOUNDFILE_FORMAT_FLAC;
    if (name == "WAV file")
        return JSOUNDFILE_FORMAT_WAVE;
    if (name == "AIFF file")
        return JSOUNDFILE_FORMAT_AIFF;
    if (name == "Vmr Raw file")
        return JSOUNDFILE_FORMAT_RAW;
    return JSOUNDFILE_FORMAT_OTHER;
}

// Reads a file that is not on a disk folder whole into data. 0, a path
// error, or -1.
long read_whole(pathid path, const char *name, juce::MemoryBlock &data)
{
    sysfile *f = nullptr;
    const long err = path_opensysfile(name, path, &f, PATH_PERM_READ);
    if (err)
        return err;
    int64_t length = 0;
    long result = -1;
    if (sysfile_geteof_64(f, &length) != 0) {
        result = -1;
    } else if (length > JSOUNDFILE_MAX_MEMORY_FILE) {
        error("jsoundfile: %s is larger than the %lld bytes a file outside a folder may have", name,
              static_cast<long long>(JSOUNDFILE_MAX_MEMORY_FILE));
    } else {
        data.setSize(size_t(length));
        int64_t count = length;
        const long r = sysfile_read(f, &count, data.getData());
        result = count == length && (r == 0 || r == SYSFILE_ERR_EOF) ? 0 : -1;
    }
    sysfile_close(f);
    return result;
}

void build_playback(t_jsoundfile *x, jsoundfile_chain &c, long channels, long buffersize)
{
    c.reader_source = std::make_unique<juce::AudioFormatReaderSource>(c.reader.get(), false);
    c.transport = std::make_unique<juce::AudioTransportSource>();
    // No read-ahead thread: blocks are read on the caller's thread, so
    // what a block holds never depends on timing.
    c.transport->setSource(c.reader_source.get(), 0, nullptr, 0.0, int(c.reader->numChannels));
    c.resampler = std::make_unique<juce::ResamplingAudioSource>(c.transport.get(), false,
                                                                kResamplerChannels);
    const int n = channels > 0 ? int(channels) : int(c.reader->numChannels);
    c.play_buffer.setSize(n, int(buffersize));
    c.play_buffer.clear();
    c.play_info = juce::AudioSourceChannelInfo(&c.play_buffer, 0, 0);
    c.transport->setPosition(0);
    if (x->block_size > 0) {
        c.resampler->prepareToPlay(x->block_size, double(x->sample_rate));
        c.prepared = true;
    }
}

void post_read_failure(t_jsoundfile *x)
{
    cpost("jsoundfile fail\n");
    if (!x->impl->failure_posted) {
        x->impl->failure_posted = true;
        error("jsoundfile fail");
    }
}

// A float sample as the 32-bit word a writer takes.
int sample_word(float f, bool as_float)
{
    if (as_float) {
        int bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    // Values past full scale are held there: cutting a larger product to
    // an integer is undefined.
    return int(double(std::clamp(f, -1.0f, 1.0f)) * 2147483647.0);
}

juce::AudioFormatWriter *make_writer(long format, juce::OutputStream *out, double rate,
                                     unsigned int channels, int bits, bool isfloat)
{
    const juce::StringPairArray none;
    switch (format) {
    case JSOUNDFILE_FORMAT_AIFF:
        if (isfloat)
            return kiv::midi::create_aifc_float_writer(out, rate, channels);
        return juce::AiffAudioFormat().createWriterFor(out, rate, channels, bits, none, 0);
    case JSOUNDFILE_FORMAT_FLAC:
        return juce::FlacAudioFormat().createWriterFor(out, rate, channels, bits, none, 0);
    case JSOUNDFILE_FORMAT_WAVE:
        return juce::WavAudioFormat().createWriterFor(out, rate, channels, bits, none, 0);
    default:
        return kiv::midi::VmrRawAudioFormat().createWriterFor(out, rate, channels, bits, none, 0,
                                                              isfloat);
    }
}

void *jsoundfile_alloc()
{
    auto *x = reinterpret_cast<t_jsoundfile *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->impl = new jsoundfile_impl;
    x->format = JSOUNDFILE_FORMAT_FLAC;
    x->sample_rate = kDefaultSampleRate;
    return x;
}

void jsoundfile_free(t_jsoundfile *x)
{
    if (!x->impl)
        return;
    jsoundfile_close(x);
    delete x->impl;
    x->impl = nullptr;
}

// Stops the transport, if any (marking the object closed first when
// asked). The transport's stop waits until the playing thread's next block
// has seen it, and that block takes the lock: held across the stop, it kept
// the block out and the main thread waited the transport's whole second
// (while nothing pulls blocks at all, the transport still waits that long).
// Only the main thread swaps the chain, so the transport found under the
// lock outlives the call.
void stop_transport(t_jsoundfile *x, bool closing)
{
    juce::AudioTransportSource *transport = nullptr;
    {
        const juce::SpinLock::ScopedLockType hold(x->impl->lock);
        if (closing)
            x->is_open = 0;
        if (x->impl->chain)
            transport = x->impl->chain->transport.get();
    }
    if (transport)
        transport->stop();
}

// Open's first steps: nothing open, a running transport stopped, the
// formats ready, the previous file closed.
void begin_open(t_jsoundfile *x, juce::AudioFormatManager &formats)
{
    stop_transport(x, true);
    register_formats(formats);
    jsoundfile_close(x);
}

// The most channels JUCE's readers can name: past them their channel
// layout numbers discrete channels beyond its own channel type.
constexpr int kMaxReaderChannels = 128;

// JUCE's AIFF and WAVE readers allocate a metadata chunk ("INST", "MARK",
// "LIST" ...) by the size its header declares before reading it, so a few
// bytes claiming gigabytes would be allocated whole; and they lay out the
// channels a header claims before any frame is read. Such a file is
// refused here. A sample-data chunk running past the end (a file still
// being written) is left to the readers, which read only what is there.
bool metadata_chunks_fit(juce::InputStream &in)
{
    const juce::int64 length = in.getTotalLength();
    unsigned char head[12];
    bool fits = true;
    if (length >= 12 && in.setPosition(0) && in.read(head, 12) == 12) {
        const bool riff = std::memcmp(head, "RIFF", 4) == 0;
        const bool form = std::memcmp(head, "FORM", 4) == 0;
        juce::int64 pos = 12;
        while ((riff || form) && length - pos >= 8) {
            unsigned char h[8];
            if (!in.setPosition(pos) || in.read(h, 8) != 8)
                break;
            const juce::int64 size =
                riff ? juce::int64(juce::ByteOrder::littleEndianInt(h + 4))
                     : juce::int64(juce::ByteOrder::bigEndianInt(h + 4));
            const juce::int64 left = length - (pos + 8);
            if (size > left) {
                fits = std::memcmp(h, riff ? "data" : "SSND", 4) == 0;
                break;
            }
            unsigned char f[4];
            if (std::memcmp(h, riff ? "fmt " : "COMM", 4) == 0 && size >= 4 &&
                in.read(f, 4) == 4) {
                const int channels = riff ? int(juce::ByteOrder::littleEndianShort(f + 2))
                                          : int(juce::ByteOrder::bigEndianShort(f));
                if (channels > kMaxReaderChannels) {
                    fits = false;
                    break;
                }
            }
            pos += 8 + size + (size & 1);
        }
    }
    in.setPosition(0);
    return fits;
}

// Every format tried in order on the stream, the raw format last; null for
// no stream or one whose metadata chunks do not fit it.
juce::AudioFormatReader *read_stream(juce::AudioFormatManager &formats,
                                     std::unique_ptr<juce::InputStream> in)
{
    if (!in || !metadata_chunks_fit(*in))
        return nullptr;
    return formats.createReaderFor(std::move(in));
}

juce::AudioFormatReader *read_memory(juce::AudioFormatManager &formats,
                                     const juce::MemoryBlock &data)
{
    return read_stream(formats, std::make_unique<juce::MemoryInputStream>(
                                    data.getData(), data.getSize(), false));
}

// Open's last steps on the reader made: the format and what it brings,
// the playback chain, the new chain in place. 0, or -1 without a reader.
long finish_open(t_jsoundfile *x, std::unique_ptr<jsoundfile_chain> next, int64_t bytes,
                 long channels, long buffersize)
{
    if (!next->reader || next->reader->numChannels == 0 ||
        long(next->reader->numChannels) * long((next->reader->bitsPerSample + 7) / 8) >
            kMaxFrameBytes)
        return -1;
    x->format = format_code(next->reader->getFormatName());
    if (x->format == JSOUNDFILE_FORMAT_AIFF) {
        set_instrument(x, kiv::midi::instrument_block(next->reader->metadataValues));
        next->markers = kiv::midi::marker_block(next->reader->metadataValues);
    } else if (x->format == JSOUNDFILE_FORMAT_RAW) {
        next->reader->lengthInSamples = bytes / 4;
    }
    if (buffersize > 0)
        build_playback(x, *next, channels, buffersize);
    swap_chain(x, std::move(next));
    return 0;
}

// The playback chain under the lock, when there is one.
template <typename Fn> void with_chain(t_jsoundfile *x, Fn fn)
{
    if (!x || !x->impl)
        return;
    const juce::SpinLock::ScopedLockType hold(x->impl->lock);
    if (x->impl->chain && x->impl->chain->transport)
        fn(*x->impl->chain);
}

// "open" as object_method calls it: every argument pointer-sized.
long open_method(t_jsoundfile *x, long path, const char *name, long channels, long buffersize)
{
    return jsoundfile_open(x, pathid(path), name, channels, buffersize);
}

template <typename Fn> void add(kivclass *c, Fn fn, const char *name)
{
    class_addmethod(c, kiv::as_method(fn), name, A_CANT, 0);
}

} // namespace

extern "C" {

void jsoundfile_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jsoundfile", kiv::as_method(jsoundfile_alloc),
                            kiv::as_method(jsoundfile_free), sizeof(t_jsoundfile), nullptr, 0);
    if (!c)
        return;
    add(c, open_method, "open");
    add(c, jsoundfile_close, "close");
    add(c, jsoundfile_readfloats, "readfloats");
    add(c, jsoundfile_writefloats, "writefloats");
    add(c, jsoundfile_sr, "sr");
    add(c, jsoundfile_getsr, "getsr");
    add(c, jsoundfile_format, "format");
    add(c, jsoundfile_getformat, "getformat");
    add(c, jsoundfile_getchannelcount, "getchannelcount");
    add(c, jsoundfile_getlength, "getlength");
    add(c, jsoundfile_getsustainloopmode, "getsustainloopmode");
    add(c, jsoundfile_getsustainloopstart, "getsustainloopstart");
    add(c, jsoundfile_getsustainloopend, "getsustainloopend");
    add(c, jsoundfile_getreleaseloopmode, "getreleaseloopmode");
    add(c, jsoundfile_getreleaseloopstart, "getreleaseloopstart");
    add(c, jsoundfile_getreleaseloopend, "getreleaseloopend");
    add(c, jsoundfile_getbasepitch, "getbasepitch");
    add(c, jsoundfile_getdetune, "getdetune");
    add(c, jsoundfile_getlowpitch, "getlowpitch");
    add(c, jsoundfile_gethighpitch, "gethighpitch");
    add(c, jsoundfile_getlowvelocity, "getlowvelocity");
    add(c, jsoundfile_gethighvelocity, "gethighvelocity");
    add(c, jsoundfile_getgain, "getgain");
    add(c, jsoundfile_searchmarkers, "searchmarkers");
    add(c, jsoundfile_start, "start");
    add(c, jsoundfile_stop, "stop");
    add(c, jsoundfile_pause, "pause");
    add(c, jsoundfile_resume, "resume");
    add(c, jsoundfile_loop, "loop");
    add(c, jsoundfile_speed, "speed");
    add(c, jsoundfile_getposition, "getposition");
    add(c, jsoundfile_preparetoplay, "preparetoplay");
    add(c, jsoundfile_playsamples, "playsamples");
    add(c, jsoundfile_setcallback, "setcallback");
    class_addattr(c, attr_offset_new("forcefloat", gensym("char"), 0, nullptr, nullptr,
                                     offsetof(t_jsoundfile, forcefloat)));
    class_register(gensym("nobox"), c);
    s_class = c;
}

t_jsoundfile *jsoundfile_new(void)
{
    jsoundfile_initclass();
    return static_cast<t_jsoundfile *>(object_new(gensym("nobox"), gensym("jsoundfile")));
}

long jsoundfile_open(t_jsoundfile *x, pathid path, const char *name, long channels, long buffersize)
{
    if (!x || !x->impl || !name)
        return -1;
    juce::AudioFormatManager formats;
    begin_open(x, formats);
    auto next = std::make_unique<jsoundfile_chain>();
    int64_t bytes = 0;
    // A negative id is a folder on disk (bit 15 of the id set).
    if (path < 0) {
        char full[KIV_PATH_BUFSIZE];
        if (path_toabsolutesystempath(path, name, full) != 0)
            return -1;
        x->impl->file = juce::File(juce::String::fromUTF8(full));
        x->impl->has_file = true;
        next->reader.reset(read_stream(formats, x->impl->file.createInputStream()));
        bytes = x->impl->file.getSize();
    } else {
        x->impl->has_file = false;
        const long err = read_whole(path, name, next->file_data);
        if (err)
            return err;
        bytes = int64_t(next->file_data.getSize());
        next->reader.reset(read_memory(formats, next->file_data));
    }
    return finish_open(x, std::move(next), bytes, channels, buffersize);
}

void jsoundfile_close(t_jsoundfile *x)
{
    if (!x || !x->impl)
        return;
    clear_instrument(x);
    std::unique_ptr<jsoundfile_chain> old = swap_chain(x, nullptr);
    old.reset();
}

void jsoundfile_readfloats(t_jsoundfile *x, float *dest, long start, long count, long channels)
{
    juce::AudioFormatReader *reader = reader_of(x);
    if (!reader || !x->is_open || !dest || count <= 0 || channels <= 0)
        return;
    const bool as_float = reader->usesFloatingPointData || x->forcefloat;
    const auto word = [as_float](int w) {
        if (as_float) {
            float f;
            std::memcpy(&f, &w, sizeof f);
            return f;
        }
        return float(double(w) * kIntToFloat);
    };
    const long file_channels = long(reader->numChannels);
    const bool average = file_channels > 1 && channels == 1;
    const long read_channels = average ? file_channels : channels;
    std::vector<int> words;
    std::vector<int *> ptrs(static_cast<size_t>(read_channels));
    for (long done = 0; done < count;) {
        const long n = std::min(count - done, frames_per_pass(read_channels));
        words.assign(size_t(n * read_channels), 0);
        for (long ch = 0; ch < read_channels; ch++)
            ptrs[size_t(ch)] = words.data() + ch * n;
        if (!reader->read(ptrs.data(), int(read_channels), start + done, int(n), true)) {
            post_read_failure(x);
            return;
        }
        float *out = dest + (average ? done : done * channels);
        for (long i = 0; i < n; i++) {
            if (average) {
                double sum = 0;
                for (long ch = 0; ch < read_channels; ch++)
                    sum += word(ptrs[size_t(ch)][i]);
                out[i] = float(sum / double(read_channels));
            } else {
                for (long ch = 0; ch < channels; ch++)
                    out[i * channels + ch] = word(ptrs[size_t(ch)][i]);
            }
        }
        done += n;
    }
}

long jsoundfile_writefloats(t_jsoundfile *x, const float *samples, long frames, long channels,
                            long bits, long isfloat)
{
    if (!x || !x->impl || !samples || frames <= 0 || channels <= 0)
        return -1;
    if (!x->impl->has_file)
        return -1;
    if (bits == 0)
        bits = 24;
    // Into a new file beside the old one, renamed over it only when whole.
    kiv::data::AtomicFile file;
    if (file.open(x->impl->file.getFullPathName().toRawUTF8()) != 0) {
        error("%s", kErrNoStream);
        return -1;
    }
    long stream_error = 0;
    auto *stream = new AtomicFileOutputStream(file, stream_error);
    std::unique_ptr<juce::AudioFormatWriter> writer(make_writer(
        x->format, stream, double(x->sample_rate), unsigned(channels), int(bits), isfloat != 0));
    if (!writer) {
        delete stream;
        error("%s", kErrBogusFormat);
        return -1;
    }
    // The writer's own sample kind decides the words: a 32-bit WAVE or a
    // FLAC file takes what it can store, whatever the flag.
    const bool as_float = writer->isFloatingPoint();
    bool ok = true;
    std::vector<int> words;
    std::vector<const int *> ptrs(static_cast<size_t>(channels));
    for (long done = 0; ok && done < frames;) {
        const long n = std::min(frames - done, frames_per_pass(channels));
        words.resize(size_t(n * channels));
        for (long ch = 0; ch < channels; ch++) {
            int *w = words.data() + ch * n;
            for (long i = 0; i < n; i++)
                w[i] = sample_word(samples[(done + i) * channels + ch], as_float);
            ptrs[size_t(ch)] = w;
        }
        ok = writer->write(ptrs.data(), int(n));
        done += n;
    }
    writer.reset(); // completes the header and deletes the stream
    long err = stream_error ? stream_error : (ok ? 0 : EIO);
    if (err == 0)
        err = file.commit();
    if (err != 0) {
        file.abandon();
        error("%s (%s)", kErrWriteFailed, std::strerror(int(err)));
        return -1;
    }
    return 0;
}

void jsoundfile_sr(t_jsoundfile *x, double rate)
{
    if (x && rate > 0 && rate <= 2147483647.0)
        x->sample_rate = int32_t(rate);
}

double jsoundfile_getsr(t_jsoundfile *x)
{
    juce::AudioFormatReader *r = reader_of(x);
    return r ? r->sampleRate : 0.0;
}

void jsoundfile_format(t_jsoundfile *x, long format)
{
    if (x)
        x->format = int32_t(format);
}

long jsoundfile_getformat(t_jsoundfile *x)
{
    return x ? long(uint32_t(x->format)) : 0;
}

long jsoundfile_getchannelcount(t_jsoundfile *x)
{
    juce::AudioFormatReader *r = reader_of(x);
    return r ? long(r->numChannels) : 0;
}

long jsoundfile_getlength(t_jsoundfile *x)
{
    juce::AudioFormatReader *r = reader_of(x);
    return r ? long(r->lengthInSamples) : 0;
}

long jsoundfile_getsustainloopmode(t_jsoundfile *x) { return x->sustain_loop_mode; }
long jsoundfile_getsustainloopstart(t_jsoundfile *x) { return x->sustain_loop_start; }
long jsoundfile_getsustainloopend(t_jsoundfile *x) { return x->sustain_loop_end; }
long jsoundfile_getreleaseloopmode(t_jsoundfile *x) { return x->release_loop_mode; }
long jsoundfile_getreleaseloopstart(t_jsoundfile *x) { return x->release_loop_start; }
long jsoundfile_getreleaseloopend(t_jsoundfile *x) { return x->release_loop_end; }
long jsoundfile_getbasepitch(t_jsoundfile *x) { return x->base_pitch; }
long jsoundfile_getdetune(t_jsoundfile *x) { return x->detune; }
long jsoundfile_getlowpitch(t_jsoundfile *x) { return x->low_pitch; }
long jsoundfile_gethighpitch(t_jsoundfile *x) { return x->high_pitch; }
long jsoundfile_getlowvelocity(t_jsoundfile *x) { return x->low_velocity; }
long jsoundfile_gethighvelocity(t_jsoundfile *x) { return x->high_velocity; }
long jsoundfile_getgain(t_jsoundfile *x) { return x->gain; }

long jsoundfile_searchmarkers(t_jsoundfile *x, long identifier)
{
    if (!x || !x->impl || !x->impl->chain || !x->markers)
        return 0;
    const std::vector<unsigned char> &block = x->impl->chain->markers;
    long position = 0;
    return sndfile_markers_find(block.data(), long(block.size()), identifier, &position) ? position
                                                                                       : 0;
}

void jsoundfile_start(t_jsoundfile *x)
{
    with_chain(x, [x](jsoundfile_chain &c) {
        c.transport->setPosition(0);
        c.transport->start();
        x->playing = 1;
    });
}

void jsoundfile_stop(t_jsoundfile *x)
{
    if (x && x->impl)
        stop_transport(x, false);
}

void jsoundfile_pause(t_jsoundfile *x)
{
    jsoundfile_stop(x);
}

void jsoundfile_resume(t_jsoundfile *x)
{
    with_chain(x, [](jsoundfile_chain &c) { c.transport->start(); });
}

void jsoundfile_loop(t_jsoundfile *x, long flag)
{
    with_chain(x, [flag](jsoundfile_chain &c) {
        c.transport->setLooping(flag != 0);
        c.reader_source->setLooping(flag != 0);
    });
}

void jsoundfile_speed(t_jsoundfile *x, const double *ratio)
{
    if (!ratio || !(*ratio >= 0))
        return;
    with_chain(x, [ratio](jsoundfile_chain &c) { c.resampler->setResamplingRatio(*ratio); });
}

void jsoundfile_getposition(t_jsoundfile *x, double *out)
{
    if (!out)
        return;
    *out = 0;
    with_chain(x, [out](jsoundfile_chain &c) {
        const double length = c.transport->getLengthInSeconds();
        if (length > 0)
            *out = std::clamp(c.transport->getCurrentPosition() / length, 0.0, 1.0);
    });
}

void jsoundfile_preparetoplay(t_jsoundfile *x, long blocksize, const double *rate)
{
    if (!x || !x->impl || blocksize <= 0)
        return;
    x->block_size = int32_t(std::min(blocksize, 0x7FFFFFFFL));
    if (rate && *rate > 0 && *rate <= 2147483647.0)
        x->sample_rate = int32_t(*rate);
    with_chain(x, [x](jsoundfile_chain &c) {
        c.resampler->prepareToPlay(x->block_size, double(x->sample_rate));
        c.prepared = true;
    });
}

void jsoundfile_playsamples(t_jsoundfile *x, long channels, long frames, double **outputs)
{
    if (!x || !x->impl || !outputs || channels <= 0 || frames <= 0)
        return;
    bool ended = false;
    {
        const juce::SpinLock::ScopedLockType hold(x->impl->lock);
        jsoundfile_chain *c = x->impl->chain.get();
        const bool ready = c && c->resampler && c->prepared;
        const int length = ready ? c->play_buffer.getNumSamples() : 0;
        const long have = ready ? long(c->play_buffer.getNumChannels()) : 0;
        for (long done = 0; done < frames;) {
            long n = frames - done;
            if (ready) {
                // In pieces that fit the play buffer from its start sample.
                if (c->play_info.startSample >= length)
                    c->play_info.startSample = 0;
                n = std::min<long>(n, length - c->play_info.startSample);
                c->play_info.numSamples = int(n);
                c->resampler->getNextAudioBlock(c->play_info);
            }
            for (long ch = 0; ch < channels; ch++) {
                double *out = outputs[ch];
                if (!out)
                    continue;
                if (ch < have) {
                    const float *in = c->play_buffer.getReadPointer(int(ch), c->play_info.startSample);
                    for (long i = 0; i < n; i++)
                        out[done + i] = double(in[i]);
                } else {
                    std::fill(out + done, out + done + n, 0.0);
                }
            }
            if (ready) {
                c->play_info.startSample += int(n);
                if (c->play_info.startSample >= length)
                    c->play_info.startSample = 0;
            }
            done += n;
        }
        if (ready && !c->transport->isPlaying() && x->playing && x->is_open) {
            x->playing = 0;
            ended = true;
        }
    }
    // Outside the lock: the callback may well stop or start the object.
    if (ended && x->callback)
        x->callback(x->callback_owner);
}

void jsoundfile_setcallback(t_jsoundfile *x, object *owner, void (*callback)(object *owner))
{
    if (!x)
        return;
    x->callback_owner = owner;
    x->callback = callback;
}

} // extern "C"

namespace kiv::midi {

long jsoundfile_openbytes(t_jsoundfile *x, const void *bytes, size_t size,
                                     long channels, long buffersize)
{
    if (!x || !x->impl || (!bytes && size))
        return -1;
    juce::AudioFormatManager formats;
    begin_open(x, formats);
    x->impl->has_file = false;
    auto next = std::make_unique<jsoundfile_chain>();
    next->file_data.replaceAll(bytes, size);
    next->reader.reset(read_memory(formats, next->file_data));
    return finish_open(x, std::move(next), int64_t(size), channels, buffersize);
}

} // namespace kiv::midi
