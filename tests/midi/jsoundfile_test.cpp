// The "jsoundfile" object: opening files of each kind (WAVE, AIFF with its
// instrument and markers, raw data, files read whole into memory), reading
// them as floats, writing float samples in each format and reading them
// back through JUCE and the header parser, playback blocks pulled by the
// test, and writes that fail leaving the old file whole.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "midi/jsoundfile.h"
#include "midi/jsoundfile_internal.h"
#include "midi/sndfileinfo.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "soundfile_bytes.h"

namespace {

namespace fs = std::filesystem;
using soundbytes::Bytes;

// Lets unique_ptr give the object back through object_free instead of delete, so a Sound is
// released on every return from a test, a failed ASSERT included.
struct FreeObject {
    void operator()(t_jsoundfile *x) const { object_free(reinterpret_cast<object *>(x)); }
};
using Sound = std::unique_ptr<t_jsoundfile, FreeObject>;

Sound make_sound()
{
    return Sound(jsoundfile_new());
}

// 16-bit samples of value(channel, frame), in 1/32768ths.
Bytes wave16(int channels, int frames, int rate, int (*value)(int, int))
{
    using namespace soundbytes;
    // Samples go out interleaved, frame by frame. The mask keeps the low 16 bits of the two's
    // complement value: -8192 becomes 0xFFFFE000 as a uint32_t and is written as 0xE000.
    Bytes data;
    for (int i = 0; i < frames; i++)
        for (int ch = 0; ch < channels; ch++)
            data.le16(uint32_t(value(ch, i)) & 0xFFFF);
    return riff("WAVE", chunk("fmt ", fmt(1, channels, uint32_t(rate), 16), true)
                            .add(chunk("data", data, true)));
}

// As floats these are 0.5 on the left (16384 / 32768) and -0.25 on the right (-8192 / 32768), and
// their mean is 0.125. All three are exact in binary, so the tests can compare them with
// EXPECT_EQ.
int left_half_right_quarter(int ch, int) { return ch == 0 ? 16384 : -8192; }
int constant_half(int, int) { return 16384; }

class SoundFileObject : public ::testing::Test {
protected:
    // The directory has to exist before its path is registered. The id must be nonzero and also
    // negative, because a file outside a disk folder takes the other route, where it is read whole
    // into memory. The fixture removes nothing afterwards, so each test uses file names of its
    // own.
    void SetUp() override
    {
        dir = fs::path(kivtest::sandbox()) / "jsoundfile";
        fs::create_directories(dir);
        folder = kivtest::register_path(dir.string());
        ASSERT_NE(folder, 0);
        ASSERT_LT(folder, 0) << "a folder on disk";
    }

    // The name is joined to dir and may hold a subfolder, as "locked/old.wav" does; that test
    // creates the subfolder first.
    void put(const std::string &name, const Bytes &bytes) { soundbytes::write(dir / name, bytes); }

    fs::path dir;
    pathid folder = 0;
};

TEST_F(SoundFileObject, AStereoWaveReadsInterleavedOrAveraged)
{
    put("stereo.wav", wave16(2, 300, 44100, left_half_right_quarter));
    Sound x = make_sound();
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "stereo.wav", 0, 0), 0);
    EXPECT_EQ(x->is_open, 1);
    EXPECT_EQ(jsoundfile_getformat(x.get()), JSOUNDFILE_FORMAT_WAVE);
    EXPECT_EQ(jsoundfile_getchannelcount(x.get()), 2);
    EXPECT_EQ(jsoundfile_getlength(x.get()), 300);
    EXPECT_EQ(jsoundfile_getsr(x.get()), 44100.0);

    // The buffer starts at 9.0, a value the file cannot produce, so a sample left unwritten fails
    // the comparison. One channel asked of a stereo file gives the mean, (0.5 - 0.25) / 2 = 0.125.
    std::vector<float> mono(300, 9.0f);
    jsoundfile_readfloats(x.get(), mono.data(), 0, 300, 1);
    for (float f : mono)
        ASSERT_EQ(f, 0.125f);
    std::vector<float> both(2 * 10, 9.0f);
    // The read starts at frame 290 and takes 10, which ends exactly on the last of the 300 frames.
    // The count is in frames, so two channels need a buffer of 20 floats.
    jsoundfile_readfloats(x.get(), both.data(), 290, 10, 2);
    for (size_t i = 0; i < both.size(); i += 2) {
        EXPECT_EQ(both[i], 0.5f);
        EXPECT_EQ(both[i + 1], -0.25f);
    }
    // Past the end reads silence; after close nothing is read at all.
    std::vector<float> tail(4, 9.0f);
    // Frames 298 and 299 exist and the next two do not, so half the buffer is sound and half is
    // zeros written over the 9.0 already there.
    jsoundfile_readfloats(x.get(), tail.data(), 298, 4, 1);
    EXPECT_EQ(tail, (std::vector<float>{0.125f, 0.125f, 0.0f, 0.0f}));
    jsoundfile_close(x.get());
    EXPECT_EQ(x->is_open, 0);
    // The buffer is filled again so that an untouched buffer can be told from one filled with
    // silence: a closed object leaves the 9.0 in place.
    std::fill(tail.begin(), tail.end(), 9.0f);
    jsoundfile_readfloats(x.get(), tail.data(), 0, 4, 1);
    EXPECT_EQ(tail, std::vector<float>(4, 9.0f));
    EXPECT_EQ(jsoundfile_getlength(x.get()), 0);
}

TEST_F(SoundFileObject, ARawFileIsBigEndianWordsOfOneChannel)
{
    // The file is padded with zeros to 4000 bytes, which at four bytes a word makes the 1000
    // frames expected below. The first word, 0x40000000, is 2^30 and reads as 2^30 / 2^31 = 0.5.
    Bytes raw;
    raw.be32(0x40000000).be32(0x3F800000);
    raw.fill(4000 - raw.size());
    put("x.raw", raw);
    Sound x = make_sound();
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "x.raw", 0, 0), 0);
    EXPECT_EQ(jsoundfile_getformat(x.get()), JSOUNDFILE_FORMAT_RAW);
    EXPECT_EQ(jsoundfile_getlength(x.get()), 1000);
    EXPECT_EQ(jsoundfile_getchannelcount(x.get()), 1);
    std::vector<float> words(3);
    jsoundfile_readfloats(x.get(), words.data(), 0, 3, 1);
    EXPECT_EQ(words[0], 0.5f);
    // As an integer 0x3F800000 is 1065353216, and divided by 2^31 that gives 0.49609375. The same
    // bits are the IEEE float 1.0, so this one word shows which reading is in force.
    EXPECT_FLOAT_EQ(words[1], float(0x3F800000 / 2147483648.0));
    EXPECT_EQ(words[2], 0.0f);
    // The attribute reads the same words as floats.
    ASSERT_EQ(object_attr_setlong(reinterpret_cast<object *>(x.get()), gensym("forcefloat"), 1), 0);
    EXPECT_EQ(x->forcefloat, 1);
    // Frame 1 is read again without opening the file anew, so the attribute has to act on the file
    // already open.
    jsoundfile_readfloats(x.get(), words.data(), 1, 1, 1);
    EXPECT_EQ(words[0], 1.0f);
}

// A file outside a disk folder is read whole and every format tried on
// its bytes, the raw format last of all.
TEST_F(SoundFileObject, AFileOfTheDefaultFolderIsReadWhole)
{
    put("memory.bin", wave16(2, 50, 22050, left_half_right_quarter));
    put("noise.bin", Bytes{}.text("neither sound nor header"));
    // The default folder is state outside the object, so it is saved here and put back before any
    // result is checked. The answers are kept in locals for that reason, and each must be taken
    // before the next open replaces it.
    const pathid saved = path_getdefault();
    path_setdefault(folder, 0);
    Sound x = make_sound();
    const long wave = jsoundfile_open(x.get(), 0, "memory.bin", 0, 0);
    const long wave_format = jsoundfile_getformat(x.get());
    const long wave_length = jsoundfile_getlength(x.get());
    // This text is 24 bytes long, which as raw 32-bit words is 6 frames. The open succeeds because
    // the raw format accepts bytes that no header parser recognises.
    const long noise = jsoundfile_open(x.get(), 0, "noise.bin", 0, 0);
    const long noise_format = jsoundfile_getformat(x.get());
    const long noise_length = jsoundfile_getlength(x.get());
    const long missing = jsoundfile_open(x.get(), 0, "missing.bin", 0, 0);
    path_setdefault(saved, 0);
    EXPECT_EQ(wave, 0);
    EXPECT_EQ(wave_format, JSOUNDFILE_FORMAT_WAVE);
    EXPECT_EQ(wave_length, 50);
    EXPECT_EQ(noise, 0);
    EXPECT_EQ(noise_format, JSOUNDFILE_FORMAT_RAW);
    EXPECT_EQ(noise_length, 24 / 4);
    EXPECT_NE(missing, 0);
    // Nothing names a file to write after a memory open.
    const float one = 0.5f;
    EXPECT_EQ(jsoundfile_writefloats(x.get(), &one, 1, 1, 16, 0), -1);
}

// Only the size is at fault here: the file is four bytes over the limit, still a whole number of
// 32-bit words, and it would otherwise pass as raw data.
TEST_F(SoundFileObject, AFileOutsideAFolderLargerThanTheLimitIsRefused)
{
    const fs::path big = dir / "huge.raw";
    // resize_file needs a file that exists, so an empty one is created and closed first.
    std::ofstream(big).close();
    fs::resize_file(big, uintmax_t(JSOUNDFILE_MAX_MEMORY_FILE) + 4); // sparse: no disk used
    const pathid saved = path_getdefault();
    path_setdefault(folder, 0);
    kivtest::PostRecorder posts;
    Sound x = make_sound();
    const long result = jsoundfile_open(x.get(), 0, "huge.raw", 0, 0);
    path_setdefault(saved, 0);
    // The file goes before the first check, so a failing ASSERT cannot leave it behind.
    fs::remove(big);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(x->is_open, 0);
    // Exactly one message is allowed, and it has to name the limit in bytes.
    const std::vector<std::string> texts = posts.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(std::to_string(JSOUNDFILE_MAX_MEMORY_FILE)), std::string::npos)
        << texts[0];
}

TEST_F(SoundFileObject, AiffInstrumentAndMarkersAreReported)
{
    using namespace soundbytes;
    // The six single bytes are base pitch 60, detune 0xF6 = -10, low and high pitch 36 and 84, and
    // low and high velocity 16 and 112. Then come the gain, 0xFFFA = -6, and two loops of mode,
    // start and end. The explicit length 6 fixes how many bytes are taken, and the whole chunk is
    // 20 bytes.
    const Bytes inst = Bytes{}
                           .text(std::string("\x3C\xF6\x24\x54\x10\x70", 6)) // detune -10
                           .be16(0xFFFA)                                      // gain -6
                           .be16(1).be16(1).be16(2)
                           .be16(2).be16(3).be16(0xFFFF);
    // A count of three is followed by the markers, each an id, a frame position and a name led by
    // its length byte. Length and name together must fill an even number of bytes: "a" takes 2 and
    // "end" takes 4, but "bc" takes 3 and so gets one byte of padding.
    Bytes mark;
    mark.be16(3);
    mark.be16(1).be32(10).text(std::string("\x01", 1) + "a");
    mark.be16(2).be32(20).text(std::string("\x02", 1) + "bc").fill(1);
    mark.be16(7).be32(33).text(std::string("\x03", 1) + "end");
    // Frame i holds i * 100, so a value also tells which frame it came from: the last one, frame
    // 39, holds 3900.
    Bytes data;
    for (int i = 0; i < 40; i++)
        data.be16(uint32_t(i * 100));
    put("inst.aif", form("AIFF", chunk("COMM", comm(1, 40, 16, 22050), false)
                                     .add(chunk("INST", inst, false))
                                     .add(chunk("MARK", mark, false))
                                     .add(chunk("SSND", ssnd(data), false))));
    Sound x = make_sound();
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "inst.aif", 0, 0), 0);
    EXPECT_EQ(jsoundfile_getformat(x.get()), JSOUNDFILE_FORMAT_AIFF);
    EXPECT_EQ(jsoundfile_getdetune(x.get()), -10);
    EXPECT_EQ(jsoundfile_getbasepitch(x.get()), 60);
    EXPECT_EQ(jsoundfile_getlowpitch(x.get()), 36);
    EXPECT_EQ(jsoundfile_gethighpitch(x.get()), 84);
    EXPECT_EQ(jsoundfile_getlowvelocity(x.get()), 16);
    EXPECT_EQ(jsoundfile_gethighvelocity(x.get()), 112);
    EXPECT_EQ(jsoundfile_getgain(x.get()), -6);
    EXPECT_EQ(jsoundfile_getsustainloopmode(x.get()), 1);
    // Loop ends are reported as marker ids, not as frames. The release end, 0xFFFF, comes back as
    // -1, which shows that the field is read as signed.
    EXPECT_EQ(jsoundfile_getsustainloopstart(x.get()), 1);
    EXPECT_EQ(jsoundfile_getsustainloopend(x.get()), 2);
    EXPECT_EQ(jsoundfile_getreleaseloopmode(x.get()), 2);
    EXPECT_EQ(jsoundfile_getreleaseloopstart(x.get()), 3);
    EXPECT_EQ(jsoundfile_getreleaseloopend(x.get()), -1);
    // The search goes by marker id, not by place in the list: id 7 is the third entry and lies at
    // frame 33. An id that is not there, such as 5, answers 0.
    EXPECT_EQ(jsoundfile_searchmarkers(x.get(), 7), 33) << "the third marker";
    EXPECT_EQ(jsoundfile_searchmarkers(x.get(), 2), 20);
    EXPECT_EQ(jsoundfile_searchmarkers(x.get(), 5), 0);
    std::vector<float> f(2);
    jsoundfile_readfloats(x.get(), f.data(), 39, 2, 1);
    EXPECT_EQ(f[0], 3900.0f / 32768.0f);
    EXPECT_EQ(f[1], 0.0f);

    // A file without them replaces them.
    put("plain.wav", wave16(1, 8, 8000, constant_half));
    // The same object is opened again without a close between, so the open itself must drop the
    // instrument and marker data of the AIFF file.
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "plain.wav", 0, 0), 0);
    EXPECT_EQ(jsoundfile_getdetune(x.get()), 0);
    EXPECT_EQ(jsoundfile_searchmarkers(x.get(), 7), 0);
    EXPECT_EQ(x->markers, nullptr);
}

// The peak of 0.9 keeps every format clear of clipping. Each channel is shifted by one radian
// against the one before, so swapped or merged channels do not compare equal.
float ramp(long frame, long ch)
{
    return float(std::sin(double(frame) * 0.05 + double(ch))) * 0.9f;
}

TEST_F(SoundFileObject, WrittenFilesReadBackThroughJuceAndTheHeaderParser)
{
    // One row is one file written and read back. The first fields drive the writer; the rest say
    // what the reader and the header parser must answer.
    struct Case {
        const char *name;
        long format; // 0: a new object's own
        // Zero leaves the depth to the writer: the "deep.wav" row passes 0 and expects three bytes
        // a sample.
        long bits;
        long isfloat;
        long channels;
        long read_format;
        // The largest error allowed for a sample. It is zero where floats are stored as they are,
        // and one step of the integer formats otherwise: 1/32768 for 16 bits and 1/8388608 for 24.
        float tolerance;
        filetype header_type; // 0: not a header soundfile_info reads
        int32_t compression;
        // Bytes of one sample of one channel, not of a whole frame: 2 for 16 bits even though that
        // file is stereo.
        long samplebytes;
    };
    // The FLAC row passes format 0 and so also proves what a new object writes when nobody sets a
    // format. The raw row has a single channel because a raw file is read back as one.
    const Case cases[] = {
        {"float.aif", JSOUNDFILE_FORMAT_AIFF, 32, 1, 2, JSOUNDFILE_FORMAT_AIFF, 0.0f,
         SNDFILE_TYPE_AIFF, int32_t(SNDFILE_COMP_FLOAT32), 4},
        {"int.aif", JSOUNDFILE_FORMAT_AIFF, 16, 0, 2, JSOUNDFILE_FORMAT_AIFF, 1.0f / 32768,
         SNDFILE_TYPE_AIFF, int32_t(SNDFILE_COMP_NONE), 2},
        {"deep.wav", JSOUNDFILE_FORMAT_WAVE, 0, 0, 2, JSOUNDFILE_FORMAT_WAVE, 1.0f / 8388608,
         SNDFILE_TYPE_WAVE, int32_t(SNDFILE_COMP_NONE), 3},
        {"float.wav", JSOUNDFILE_FORMAT_WAVE, 32, 1, 3, JSOUNDFILE_FORMAT_WAVE, 0.0f,
         SNDFILE_TYPE_WAVE, int32_t(SNDFILE_COMP_FLOAT32), 4},
        {"default.flac", 0, 0, 0, 2, JSOUNDFILE_FORMAT_FLAC, 1.0f / 8388608, 0, 0, 0},
        {"words.raw", JSOUNDFILE_FORMAT_RAW, 32, 0, 1, JSOUNDFILE_FORMAT_RAW, 1e-7f, 0, 0, 0},
    };
    const long frames = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> in(size_t(frames * c.channels));
        for (long i = 0; i < frames; i++)
            for (long ch = 0; ch < c.channels; ch++)
                in[size_t(i * c.channels + ch)] = ramp(i, ch);
        Sound writer = make_sound();
        EXPECT_EQ(jsoundfile_getformat(writer.get()), JSOUNDFILE_FORMAT_FLAC);
        // Naming a file that is not there yet fails, yet names it.
        EXPECT_EQ(jsoundfile_open(writer.get(), folder, c.name, 0, 0), -1);
        // The format is set after the open that names the file, and only where the row gives one.
        // Format and rate must both be in place before the write.
        if (c.format)
            jsoundfile_format(writer.get(), c.format);
        jsoundfile_sr(writer.get(), 48000.0);
        ASSERT_EQ(jsoundfile_writefloats(writer.get(), in.data(), frames, c.channels, c.bits,
                                         c.isfloat),
                  0);

        // A second object does the reading, so nothing the writer still holds can answer in place
        // of the file on disk.
        Sound reader = make_sound();
        ASSERT_EQ(jsoundfile_open(reader.get(), folder, c.name, 0, 0), 0);
        EXPECT_EQ(jsoundfile_getformat(reader.get()), c.read_format);
        EXPECT_EQ(jsoundfile_getchannelcount(reader.get()), c.channels);
        EXPECT_EQ(jsoundfile_getlength(reader.get()), frames);
        // Raw data carries no header, so the 48000 given to the writer cannot be recovered from
        // the file.
        if (c.read_format != JSOUNDFILE_FORMAT_RAW) {
            EXPECT_EQ(jsoundfile_getsr(reader.get()), 48000.0);
        }
        std::vector<float> out(in.size(), 9.0f);
        jsoundfile_readfloats(reader.get(), out.data(), 0, frames, c.channels);
        for (size_t i = 0; i < in.size(); i++)
            ASSERT_NEAR(out[i], in[i], c.tolerance) << "sample " << i;

        // The header is parsed a second time by soundfile_info, apart from the readers used above.
        // That checks the sample format on disk, which the float samples alone would not show.
        if (c.header_type) {
            sndfile_info_record r{};
            ASSERT_EQ(soundfile_info(c.name, folder, c.header_type, &r), 0);
            EXPECT_EQ(r.compression, c.compression);
            EXPECT_EQ(r.samplebytes, c.samplebytes);
            EXPECT_EQ(r.channels, c.channels);
            EXPECT_EQ(r.frames, frames);
            EXPECT_EQ(r.samplerate, 48000);
        }
    }
}

TEST_F(SoundFileObject, WritesThatCannotBeMadeAnswerMinusOne)
{
    Sound x = make_sound();
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(jsoundfile_writefloats(x.get(), samples, 2, 2, 16, 0), -1) << "no file named";
    // This open fails because the file does not exist, but it does name it. The refusals that
    // follow therefore come from the zero frame count, the zero channel count or the sample
    // format, and not from a missing name.
    jsoundfile_open(x.get(), folder, "refused.wav", 0, 0);
    EXPECT_EQ(jsoundfile_writefloats(x.get(), samples, 0, 2, 16, 0), -1);
    EXPECT_EQ(jsoundfile_writefloats(x.get(), samples, 2, 0, 16, 0), -1);
    // The recorder is made after the earlier refusals, so the two texts expected below belong to
    // the two format checks: 12 bits as raw data and 8 bits as FLAC.
    kivtest::PostRecorder posts;
    jsoundfile_format(x.get(), JSOUNDFILE_FORMAT_RAW);
    EXPECT_EQ(jsoundfile_writefloats(x.get(), samples, 2, 2, 12, 0), -1);
    jsoundfile_format(x.get(), JSOUNDFILE_FORMAT_FLAC);
    EXPECT_EQ(jsoundfile_writefloats(x.get(), samples, 2, 2, 8, 0), -1);
    EXPECT_EQ(posts.texts(),
              (std::vector<std::string>(2, "jsoundfile_writefloats: bogus format specified")));
    // A refused write must not leave even an empty file, so the format has to be rejected before
    // the target is created.
    EXPECT_FALSE(fs::exists(dir / "refused.wav"));
}

// The names are sorted because directory_iterator gives no fixed order. Hidden files are listed
// too, so a leftover temporary file with a leading dot shows up.
std::vector<std::string> folder_names(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SoundFileObject, AFolderThatCannotBeWrittenKeepsTheOldFile)
{
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    put("locked/old.wav", wave16(1, 20, 8000, constant_half));
    const std::string before = kivtest::read_file(locked / "old.wav");
    // Mode 0555 still lets the folder be listed and its files opened, but no entry can be created
    // in it. The old file can thus be read while a new one beside it cannot be made.
    chmod(locked.c_str(), 0555);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style googletest starts the test binary again for the child, which runs the test
    // from its top up to the death statement. The lines above must therefore bear being run twice.
    // The old style is put back afterwards, since the flag holds for the whole process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks made in the child would not reach the parent's report, so the exit code carries the
    // result: 0 is the expected refusal, 1 a wrong answer or message, 2 a permission override that
    // could not be dropped and 3 a failed open. std::_Exit runs no destructors, so x is not freed
    // there.
    const auto child = [&] {
            if (!kivtest::drop_permission_override())
                std::_Exit(2);
            kivtest::PostRecorder posts;
            Sound x = make_sound();
            const pathid id = kivtest::register_path(locked.string());
            // The open has to succeed first, which shows that the refusal below is about writing
            // and not about reaching the file.
            if (jsoundfile_open(x.get(), id, "old.wav", 0, 0) != 0)
                std::_Exit(3);
            jsoundfile_format(x.get(), JSOUNDFILE_FORMAT_WAVE);
            const float samples[2] = {0.1f, 0.2f};
            const long result = jsoundfile_writefloats(x.get(), samples, 2, 1, 16, 0);
            const bool said = posts.texts() ==
                              std::vector<std::string>{
                                  "jsoundfile_writefloats: could not create output stream. check "
                                  "permissions of output directory."};
            std::_Exit(result == -1 && said ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    // The folder is made writable again before the checks, so files in it can be replaced or
    // removed later.
    chmod(locked.c_str(), 0755);
    // The content shows that the old file was not touched, and the listing shows that no second
    // file was left beside it.
    EXPECT_EQ(kivtest::read_file(locked / "old.wav"), before);
    EXPECT_EQ(folder_names(locked), (std::vector<std::string>{"old.wav"}));
}

// A write that runs out of room midway (the file-size limit standing in
// for a full disk) answers -1 and leaves the old file byte for byte.
TEST_F(SoundFileObject, AWriteThatFailsMidwayKeepsTheOldFile)
{
    put("full.wav", wave16(2, 100, 8000, left_half_right_quarter));
    const std::string before = kivtest::read_file(dir / "full.wav");
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
            // Past the limit a write fails with EFBIG instead of ending the
            // process.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit is 8192 bytes while the samples below need 20000 * 2 * 2 = 80000, so the
            // write starts well and breaks off about a tenth of the way. It is set in the child
            // because it binds the whole process, and lowering the hard limit as well cannot in
            // general be undone.
            const rlimit small{8192, 8192};
            setrlimit(RLIMIT_FSIZE, &small);
            kivtest::PostRecorder posts;
            Sound x = make_sound();
            jsoundfile_open(x.get(), folder, "full.wav", 0, 0);
            jsoundfile_format(x.get(), JSOUNDFILE_FORMAT_WAVE);
            std::vector<float> samples(2 * 20000, 0.25f);
            const long result = jsoundfile_writefloats(x.get(), samples.data(), 20000, 2, 16, 0);
            const std::vector<std::string> texts = posts.texts();
            // The message must begin with the fixed text and also hold the system's words for
            // EFBIG, which ties the failure to the size limit and not to some other error.
            const bool said = texts.size() == 1 &&
                              texts[0].find("jsoundfile_writefloats: not enough memory for file, "
                                            "try running in 64-bits") == 0 &&
                              texts[0].find(std::strerror(EFBIG)) != std::string::npos;
            std::_Exit(result == -1 && said ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EQ(kivtest::read_file(dir / "full.wav"), before);
    // The folder is shared with the other tests, so only names beginning with ".kiv-" are looked
    // for and not an exact listing. rfind with position 0 matches at the start of the name alone.
    for (const std::string &name : folder_names(dir))
        EXPECT_EQ(name.rfind(".kiv-", 0), std::string::npos) << name << " was left behind";
}

// Counts end callbacks. It must be set to zero before each start: with a count left over,
// blocks_to_end would return 1 after its first block.
int g_ended = 0;
void count_end(object *)
{
    g_ended++;
}

// Blocks pulled until the end callback, at most limit of them; the number
// pulled, or -1 when it never came.
long blocks_to_end(t_jsoundfile *x, long block, long limit)
{
    std::vector<double> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    double *outs[2] = {left.data(), right.data()};
    // The count is looked at after each block, so the block in which the callback is first seen is
    // included. The limit keeps a file that never ends, such as a looping one, from hanging the
    // test.
    for (long n = 1; n <= limit; n++) {
        jsoundfile_playsamples(x, 2, block, outs);
        if (g_ended)
            return n;
    }
    return -1;
}

TEST_F(SoundFileObject, PlaybackFillsBlocksAndCallsBackOnceAtTheEnd)
{
    put("play.wav", wave16(1, 4096, 44100, constant_half));
    const long block = 256;
    const double rate = 44100.0;

    // Before any open: zeros.
    Sound x = make_sound();
    // The 7.0 shows that both channels are really written with zeros, not just left alone, when
    // nothing is open.
    std::vector<double> out(size_t(block), 7.0), out2(size_t(block), 7.0);
    double *outs[2] = {out.data(), out2.data()};
    jsoundfile_playsamples(x.get(), 2, block, outs);
    EXPECT_EQ(out, std::vector<double>(size_t(block), 0.0));
    EXPECT_EQ(out2, std::vector<double>(size_t(block), 0.0));

    jsoundfile_setcallback(x.get(), reinterpret_cast<object *>(x.get()), count_end);
    // The rate given here equals that of the file, so at normal speed one output frame uses one
    // frame of the file and the block counts below can be worked out.
    jsoundfile_preparetoplay(x.get(), block, &rate);
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "play.wav", 2, block), 0);
    g_ended = 0;
    jsoundfile_start(x.get());
    EXPECT_EQ(x->playing, 1);
    jsoundfile_playsamples(x.get(), 2, block, outs);
    EXPECT_NEAR(out[block / 2], 0.5, 1e-3);
    EXPECT_NEAR(out2[block / 2], 0.5, 1e-3) << "the one channel copied to both";
    // Starting from -1 makes the check fail if the call leaves the variable alone.
    double position = -1;
    jsoundfile_getposition(x.get(), &position);
    EXPECT_GT(position, 0.0);
    EXPECT_LT(position, 0.5);
    const long normal = blocks_to_end(x.get(), block, 1000);
    ASSERT_GT(normal, 0) << "no end callback";
    // One block was pulled before the counting began, hence the + 1. The file lasts 4096 / 256 =
    // 16 blocks, and two blocks either way are allowed for buffering.
    EXPECT_NEAR(double(normal + 1), 4096.0 / block, 2.0);
    EXPECT_EQ(x->playing, 0);
    // Blocks pulled after the end must not bring the callback again.
    for (int i = 0; i < 5; i++)
        jsoundfile_playsamples(x.get(), 2, block, outs);
    EXPECT_EQ(g_ended, 1) << "once only";

    // Twice the speed: half the blocks to the end.
    const double twice = 2.0;
    jsoundfile_speed(x.get(), &twice);
    g_ended = 0;
    // The file has run to its end, and start plays it from the beginning without another open. At
    // double speed the 16 blocks become about 8.
    jsoundfile_start(x.get());
    const long fast = blocks_to_end(x.get(), block, 1000);
    ASSERT_GT(fast, 0);
    EXPECT_NEAR(double(fast), double(normal + 1) / 2.0, 2.0);

    // Looping never ends.
    const double once = 1.0;
    jsoundfile_speed(x.get(), &once);
    jsoundfile_loop(x.get(), 1);
    g_ended = 0;
    jsoundfile_start(x.get());
    // Three times as many blocks as a single pass needed go by without a callback, so -1 is the
    // passing answer here.
    EXPECT_EQ(blocks_to_end(x.get(), block, 3 * normal), -1);
    // A stop ends what start began: the callback follows it, once.
    jsoundfile_stop(x.get());
    jsoundfile_playsamples(x.get(), 2, block, outs);
    jsoundfile_playsamples(x.get(), 2, block, outs);
    EXPECT_EQ(g_ended, 1);
}

TEST_F(SoundFileObject, BlocksLargerThanThePlayBufferAreFilledInPieces)
{
    put("long.wav", wave16(1, 2000, 44100, constant_half));
    Sound x = make_sound();
    const double rate = 44100.0;
    // The object is prepared for blocks of 100 and the file opened with 64, yet 300 frames are
    // asked for at once. Frames 150 and 299 lie beyond the first 100, so they are filled only if
    // the call goes round again. The file's 2000 frames do not run out on the way.
    jsoundfile_preparetoplay(x.get(), 100, &rate);
    ASSERT_EQ(jsoundfile_open(x.get(), folder, "long.wav", -1, 64), 0);
    jsoundfile_start(x.get());
    std::vector<double> out(300, 7.0);
    double *outs[1] = {out.data()};
    jsoundfile_playsamples(x.get(), 1, 300, outs);
    EXPECT_NEAR(out[150], 0.5, 1e-3);
    EXPECT_NEAR(out[299], 0.5, 1e-3);
}

TEST_F(SoundFileObject, TheClassAnswersItsMethodsByName)
{
    Sound x = make_sound();
    object *o = reinterpret_cast<object *>(x.get());
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, gensym("getformat"))),
              JSOUNDFILE_FORMAT_FLAC);
    put("named.wav", wave16(1, 12, 8000, constant_half));
    // Arguments and answers pass through object_method as pointer-sized words. That is why the
    // folder id is widened to long and the zeros are written 0L before the cast, and why each
    // answer is cast back to long.
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, gensym("open"), reinterpret_cast<void *>(long(folder)),
                                                   const_cast<char *>("named.wav"),
                                                   reinterpret_cast<void *>(0L),
                                                   reinterpret_cast<void *>(0L))),
              0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, gensym("getlength"))), 12);
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, gensym("getformat"))),
              JSOUNDFILE_FORMAT_WAVE);
}

} // namespace

namespace {

// Blocks pulled on an audio thread while the main thread opens, starts,
// stops and closes: the swaps and the blocks meet only under the lock.
TEST_F(SoundFileObject, BlocksOnAnotherThreadMeetOpensAndClosesThreadTest)
{
    put("thread.wav", wave16(2, 2048, 44100, left_half_right_quarter));
    Sound x = make_sound();
    const double rate = 44100.0;
    jsoundfile_preparetoplay(x.get(), 128, &rate);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<double> left(128), right(128);
        double *outs[2] = {left.data(), right.data()};
        // The audio thread pulls blocks without pause, whether a file is open, playing or closed,
        // and counts each one only after its call has returned.
        while (!done.load()) {
            jsoundfile_playsamples(x.get(), 2, 128, outs);
            blocks++;
        }
    });
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(jsoundfile_open(x.get(), folder, "thread.wav", 2, 512), 0);
        jsoundfile_start(x.get());
        // Two more blocks are awaited because one may already have been under way when start was
        // called. With seen at 10, block 11 can be that one, and block 12 surely began after the
        // start. The guard bounds the wait.
        const long seen = blocks.load();
        for (int guard = 0; guard < 100000 && blocks.load() < seen + 2; guard++)
            std::this_thread::yield();
        // Every other round opens again over the playing file.
        if (i % 2 == 0) {
            jsoundfile_stop(x.get());
            jsoundfile_close(x.get());
        }
    }
    // The last close still happens while blocks are being pulled. The thread is then told to stop
    // and joined before x goes out of scope, so no block can reach a freed object.
    jsoundfile_close(x.get());
    done = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}

} // namespace

namespace {

// A header claiming thousands of channels would stall the toolkit's
// readers on their first frame: it opens as nothing.
TEST_F(SoundFileObject, AFrameWiderThanTheReadersBufferIsRefused)
{
    using namespace soundbytes;
    // The sample data is complete, 4609 channels * 2 frames * 2 bytes = 4 * 4609, so the width of
    // the frame is the only thing wrong. The narrow file below has the same layout with 8
    // channels, hence 32 bytes.
    const Bytes wide = form("AIFF", chunk("COMM", comm(4609, 2, 16, 44100), false)
                                        .add(chunk("SSND", ssnd(Bytes{}.fill(4 * 4609)), false)));
    Sound x = make_sound();
    EXPECT_EQ(kiv::midi::jsoundfile_openbytes(x.get(), wide.b.data(), wide.size(), 0, 0), -1);
    EXPECT_EQ(x->is_open, 0);
    const Bytes narrow = form("AIFF", chunk("COMM", comm(8, 2, 16, 44100), false)
                                          .add(chunk("SSND", ssnd(Bytes{}.fill(32)), false)));
    // The object that refused the wide header is used again, so a refusal must leave it fit for
    // the next open.
    EXPECT_EQ(kiv::midi::jsoundfile_openbytes(x.get(), narrow.b.data(), narrow.size(), 0, 0), 0);
    EXPECT_EQ(jsoundfile_getchannelcount(x.get()), 8);
}

// The toolkit's readers allocate a metadata chunk by its declared size and
// lay out every channel a header claims before reading a frame: a chunk
// claiming gigabytes, or more channels than their layouts can name, is
// refused before they see it. Sample data running past the end still opens.
TEST_F(SoundFileObject, HeadersTheReadersCannotMeetAreRefusedFirst)
{
    using namespace soundbytes;
    // The answer is what jsoundfile_openbytes must return: 0 when the file opens and -1 when it is
    // refused.
    struct Case {
        const char *what;
        Bytes bytes;
        long answer;
    };
    // The last argument of chunk, where given, replaces the true size in the header: the INST
    // chunk holds 20 bytes but claims 0xE3EAF1F8, about 3.8 billion. The rows of 128 and 129
    // channels stand on either side of the limit, each with one full 8-bit frame. In the last row
    // the header promises 100 frames and the data holds 8 bytes of samples.
    const Case cases[] = {
        {"an INST chunk claiming gigabytes",
         form("AIFF", chunk("COMM", comm(1, 2, 16, 44100), false)
                          .add(chunk("INST", Bytes{}.fill(20), false, 0xE3EAF1F8))),
         -1},
        {"129 channels", form("AIFF", chunk("COMM", comm(129, 1, 8, 44100), false)
                                          .add(chunk("SSND", ssnd(Bytes{}.fill(129)), false))),
         -1},
        {"a WAVE of 129 channels",
         riff("WAVE", chunk("fmt ", fmt(1, 129, 44100, 8), true)
                          .add(chunk("data", Bytes{}.fill(129), true))),
         -1},
        {"128 channels", form("AIFF", chunk("COMM", comm(128, 1, 8, 44100), false)
                                          .add(chunk("SSND", ssnd(Bytes{}.fill(128)), false))),
         0},
        {"sample data past the end",
         form("AIFF", chunk("COMM", comm(1, 100, 16, 44100), false)
                          .add(chunk("SSND", ssnd(Bytes{}.fill(8)), false, 1000))),
         0},
    };
    for (const Case &c : cases) {
        Sound x = make_sound();
        EXPECT_EQ(kiv::midi::jsoundfile_openbytes(x.get(), c.bytes.b.data(), c.bytes.size(), 0, 0),
                  c.answer)
            << c.what;
    }
}

} // namespace
