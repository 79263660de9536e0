// Sound-file headers: what soundfile_info reads from AIFF, AIFC, WAVE and
// AU headers built byte by byte, how it refuses damaged ones (never
// reading outside the file, which AddressSanitizer would catch), the
// instrument and marker blocks it copies, and the headers the writers
// make, read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/fileops.h"
#include "files/sysfile.h"
#include "kernel/sysmem.h"
#include "midi/sndfileinfo.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "soundfile_bytes.h"

namespace {

namespace fs = std::filesystem;
using soundbytes::Bytes;

// The cases and the record hold compression as int32_t, so the constants are converted once here
// and EXPECT_EQ never compares signed with unsigned values.
constexpr int32_t kNone = int32_t(SNDFILE_COMP_NONE);
constexpr int32_t kUnknown = int32_t(SNDFILE_COMP_UNKNOWN);

class SoundFileHeader : public ::testing::Test {
protected:
    // Files are written by full path but opened by bare name and folder id, so the directory must
    // exist before it is registered. The ASSERT at the end matters: a fatal failure in SetUp keeps
    // the test body from running with folder 0.
    void SetUp() override
    {
        dir = fs::path(kivtest::sandbox()) / "soundfile-headers";
        fs::create_directories(dir);
        folder = kivtest::register_path(dir.string());
        ASSERT_NE(folder, 0);
    }

    // The file written and its header read; the record zeroed first.
    long info(const std::string &name, const Bytes &bytes, filetype type,
              sndfile_info_record &r)
    {
        soundbytes::write(dir / name, bytes);
        // A null instrument or markers field means "not asked for", so this clearing also drops a
        // request the caller put in the record. Tests that want the blocks write the file
        // themselves and call soundfile_info directly.
        std::memset(&r, 0, sizeof r);
        return soundfile_info(name.c_str(), folder, type, &r);
    }

    fs::path dir;
    pathid folder = 0;
};

// Byte i is i * 7 cut to eight bits, so byte 37 is 259 - 256 = 3. As 7 is odd, the pattern repeats
// only after 256 bytes, and the content is the same on each run.
Bytes samples(size_t n)
{
    Bytes s;
    for (size_t i = 0; i < n; i++)
        s.b += char(i * 7);
    return s;
}

// 1000 frames of 2 channels and 2 bytes make the 4000 sample bytes. They start at 54: 12 bytes of
// form header, 26 of "COMM" (8 + 18), then 16 of "SSND" (its 8-byte header and the offset and
// block-size fields).
Bytes aiff16_stereo()
{
    using namespace soundbytes;
    return form("AIFF", chunk("COMM", comm(2, 1000, 16, 44100), false)
                            .add(chunk("SSND", ssnd(samples(4000)), false)));
}

// One header and the facts expected from it. The frame size and frame count are not listed,
// because the loop derives them from datasize, samplebytes and channels. dataoffset counts from
// the start of the file.
struct HeaderCase {
    const char *name;
    filetype type;
    Bytes bytes;
    int32_t rate;
    unsigned long datasize;
    long samplebytes;
    int32_t compression;
    int32_t bigendian;
    int32_t channels;
    long dataoffset;
};

TEST_F(SoundFileHeader, ReadsEachFormatsFacts)
{
    using namespace soundbytes;
    // Builds an AIFC file whose "COMM" says 10 frames, whatever the 120 data bytes really hold.
    // The loop expects 120 / (2 * 2) = 30 frames for the 16-bit case, so the count has to come
    // from the data size and not from "COMM". Samples start at 72: 12 for the form, 12 for "FVER",
    // 32 for "COMM" and 16 for "SSND".
    const auto aifc = [](int bits, const char *type) {
        return form("AIFC", chunk("FVER", Bytes{}.be32(0xA2805140), false)
                                .add(chunk("COMM", comm(2, 10, bits, 48000, type), false))
                                .add(chunk("SSND", ssnd(samples(120)), false)));
    };
    // The WAVE offsets follow from the size of "fmt ": 12 + 8 + 16 + 8 = 44 for the short one and
    // 12 + 8 + 40 + 8 = 68 for the extensible one. In the "fl32" row the header says 16 bits, yet
    // four bytes a sample are expected, because the compression type decides over the bit count.
    const std::vector<HeaderCase> cases = {
        {"a16.aif", SNDFILE_TYPE_AIFF, aiff16_stereo(), 44100, 4000, 2, kNone, 1, 2, 54},
        // AIFC: "sowt" is little-endian; "in24" and a 24-bit "NONE" both
        // have three bytes a sample.
        {"sowt.aifc", SNDFILE_TYPE_AIFC, aifc(16, "sowt"), 48000, 120, 2, kNone, 0, 2, 72},
        {"in24.aifc", SNDFILE_TYPE_AIFC, aifc(24, "in24"), 48000, 120, 3, kNone, 1, 2, 72},
        {"none24.aifc", SNDFILE_TYPE_AIFC, aifc(24, "NONE"), 48000, 120, 3, kNone, 1, 2, 72},
        {"fl32.aifc", SNDFILE_TYPE_AIFC, aifc(16, "fl32"), 48000, 120, 4,
         int32_t(SNDFILE_COMP_FLOAT32), 1, 2, 72},
        // A 12-bit sample takes two bytes.
        {"a12.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", chunk("COMM", comm(1, 5, 12, 8000), false)
                          .add(chunk("SSND", ssnd(samples(10)), false))),
         8000, 10, 2, kNone, 1, 1, 54},
        // The "SSND" offset field moves the first sample.
        {"offset.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", chunk("COMM", comm(1, 5, 16, 8000), false)
                          .add(chunk("SSND", ssnd(samples(10), 6), false))),
         8000, 10, 2, kNone, 1, 1, 60},
        {"u8.wav", SNDFILE_TYPE_WAVE,
         riff("WAVE", chunk("fmt ", fmt(1, 1, 8000, 8), true)
                          .add(chunk("data", samples(9), true))),
         8000, 9, 1, int32_t(SNDFILE_COMP_UNSIGNED), 0, 1, 44},
        {"ext.wav", SNDFILE_TYPE_DOTWAV,
         riff("WAVE", chunk("fmt ", fmt(0xFFFE, 2, 96000, 64, 40, subformat(3)), true)
                          .add(chunk("data", samples(32), true))),
         96000, 32, 8, int32_t(SNDFILE_COMP_FLOAT64), 0, 2, 68},
        // A sub-format with its first three fields stored byte-swapped.
        {"swapped.wav", SNDFILE_TYPE_WAVE,
         riff("WAVE", chunk("fmt ",
                            fmt(0xFFFE, 1, 8000, 8, 40,
                                Bytes{}
                                    .be32(7)
                                    .be16(0)
                                    .be16(0x10)
                                    .text(std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8))
                                    .b),
                            true)
                          .add(chunk("data", samples(4), true))),
         8000, 4, 1, int32_t(SNDFILE_COMP_ULAW), 0, 1, 68},
        // A data size of 0xFFFFFFFF runs to the end of the file.
        {"open.au", SNDFILE_TYPE_NEXT, au(28, 0xFFFFFFFF, 3, 22050, 1).fill(4).add(samples(100)),
         22050, 100, 2, kNone, 1, 1, 28},
        {"ulaw.au", SNDFILE_TYPE_ULAW, au(24, 50, 1, 8000, 2).add(samples(50)), 8000, 50, 1,
         int32_t(SNDFILE_COMP_ULAW), 1, 2, 24},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The record is left uninitialised because info clears it before the call.
        sndfile_info_record r;
        // This check is fatal, as the fields of a refused header say nothing useful. It ends the
        // whole test, so later cases do not run, and the trace names the one that failed.
        ASSERT_EQ(info(c.name, c.bytes, c.type, r), 0);
        EXPECT_EQ(r.samplerate, c.rate);
        EXPECT_EQ(r.datasize, c.datasize);
        EXPECT_EQ(r.samplebytes, c.samplebytes);
        // The record keeps the type the caller passed in: the case read as SNDFILE_TYPE_DOTWAV
        // must not come back as SNDFILE_TYPE_WAVE.
        EXPECT_EQ(uint32_t(r.filetype), c.type);
        EXPECT_EQ(r.compression, c.compression);
        EXPECT_EQ(r.bigendian, c.bigendian);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.framebytes, c.samplebytes * c.channels);
        // For "in24" this is 120 / (3 * 2) = 20. The size is cast to long so that the division and
        // the comparison stay signed.
        EXPECT_EQ(r.frames, long(c.datasize) / (c.samplebytes * c.channels));
        EXPECT_EQ(r.dataoffset, c.dataoffset);
        EXPECT_STREQ(r.filename, c.name);
        // Null because info cleared both request fields; a block handed back here would have no
        // one to free it.
        EXPECT_EQ(r.instrument, nullptr);
        EXPECT_EQ(r.markers, nullptr);
    }
}

// A format tag the parser does not know is not a damaged header: the call still answers 0, and the
// caller learns of it from the compression field and from a single posted line.
TEST_F(SoundFileHeader, AnUnknownWaveTagPostsAndReadsAsUnknown)
{
    using namespace soundbytes;
    kivtest::PostRecorder posts;
    sndfile_info_record r;
    ASSERT_EQ(info("adpcm.wav",
                   riff("WAVE", chunk("fmt ", fmt(2, 1, 8000, 4), true)
                                    .add(chunk("data", samples(8), true))),
                   SNDFILE_TYPE_WAVE, r),
              0);
    EXPECT_EQ(r.compression, kUnknown);
    const std::vector<std::string> texts = posts.texts();
    ASSERT_EQ(texts.size(), 1u);
    // Only part of the line is compared, so the text may go on after it. The wording speaks of a
    // SubFormat although the tag here is a plain 2.
    EXPECT_NE(texts[0].find("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat"),
              std::string::npos);
}

// A header and the answer it must get. Most rows expect -1; a few expect 0, because the oddity in
// them is tolerated, and only those have a meaningful compression.
struct BadCase {
    const char *name;
    filetype type;
    Bytes bytes;
    long result;
    int32_t compression; // when the result is 0
};

// Each case breaks one thing in a header that is otherwise good, so a wrong answer points at one
// check. The declared sizes are tested against the real ones: "au-size-past" claims 24 + 11 = 35
// bytes in a file of 34, and "data-past-end" declares 0x7FFFFFFF bytes for a chunk that holds 8.
TEST_F(SoundFileHeader, DamagedHeadersAreRefusedWithoutReadingPastThem)
{
    using namespace soundbytes;
    // A matching pair: 10 frames of 2 channels and 2 bytes are the 40 bytes in good_ssnd. Both are
    // const, so the cases copy them with Bytes(...) before calling add, which changes the object
    // it is called on.
    const Bytes good_comm = chunk("COMM", comm(2, 10, 16, 44100), false);
    const Bytes good_ssnd = chunk("SSND", ssnd(samples(40)), false);
    // Puts a "COMM" under test in front of good sample data, so that a refusal comes from that
    // "COMM" and not from a missing "SSND".
    const auto aiff_comm = [&](const Bytes &c) { return form("AIFF", Bytes(c).add(good_ssnd)); };
    // The same for "fmt ": the "data" chunk behind it stays good.
    const auto wave_fmt = [](const Bytes &f) {
        return riff("WAVE", chunk("fmt ", f, true).add(chunk("data", samples(8), true)));
    };
    const std::vector<BadCase> cases = {
        {"past-end.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", Bytes(good_comm).add(chunk("SSND", ssnd(samples(40)), false, 10000))), -1,
         0},
        {"small-form.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", Bytes(good_comm).add(good_ssnd), 50), -1, 0},
        {"cut-header.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", Bytes(good_comm).add(good_ssnd), 34), -1, 0},
        // The pad byte of an odd last chunk may be missing.
        {"odd-end.aif", SNDFILE_TYPE_AIFF,
         form("AIFF", Bytes(good_comm).add(good_ssnd).add(
                          chunk("ANNO", Bytes{}.text("abcde"), false, -1, false))),
         0, kNone},
        {"not-aiff.aif", SNDFILE_TYPE_AIFF, form("8SVX", good_comm), -1, 0},
        {"no-comm.aif", SNDFILE_TYPE_AIFF, form("AIFF", good_ssnd), -1, 0},
        {"short-comm.aif", SNDFILE_TYPE_AIFF,
         aiff_comm(chunk("COMM", Bytes{}.be16(2).be32(10).be16(16).be16(0x400E), false)), -1, 0},
        {"zero-channels.aif", SNDFILE_TYPE_AIFF, aiff_comm(chunk("COMM", comm(0, 10, 16, 44100), false)),
         -1, 0},
        {"minus-two.aif", SNDFILE_TYPE_AIFF, aiff_comm(chunk("COMM", comm(-2, 10, 16, 44100), false)),
         -1, 0},
        {"zero-bits.aif", SNDFILE_TYPE_AIFF, aiff_comm(chunk("COMM", comm(2, 10, 0, 44100), false)),
         -1, 0},
        {"rate-zero.aif", SNDFILE_TYPE_AIFF, aiff_comm(chunk("COMM", comm(2, 10, 16, 0), false)), -1,
         0},
        {"rate-huge.aif", SNDFILE_TYPE_AIFF, aiff_comm(chunk("COMM", comm(2, 10, 16, 1e300), false)),
         -1, 0},
        {"rate-negative.aif", SNDFILE_TYPE_AIFF,
         aiff_comm(chunk("COMM", comm(2, 10, 16, -44100), false)), -1, 0},
        {"odd-type.aifc", SNDFILE_TYPE_AIFC,
         aiff_comm(chunk("COMM", comm(2, 10, 16, 44100, "abcd"), false)), -1, 0},
        {"cut-type.aifc", SNDFILE_TYPE_AIFC,
         aiff_comm(chunk("COMM", comm(2, 10, 16, 44100).text("fl"), false)), -1, 0},
        {"not-wave.wav", SNDFILE_TYPE_WAVE, riff("AVI ", chunk("fmt ", fmt(1, 1, 8000, 8), true)),
         -1, 0},
        {"fmt45.wav", SNDFILE_TYPE_WAVE, wave_fmt(fmt(0xFFFE, 2, 8000, 16, 45, subformat(1))), -1,
         0},
        // A sub-format that lies past the chunk's end is unknown.
        {"fmt30.wav", SNDFILE_TYPE_WAVE, wave_fmt(fmt(0xFFFE, 2, 8000, 16, 30, subformat(1))), 0,
         kUnknown},
        {"fmt10.wav", SNDFILE_TYPE_WAVE, wave_fmt(Bytes{fmt(1, 2, 8000, 16).b.substr(0, 10)}), -1, 0},
        {"wave-minus-two.wav", SNDFILE_TYPE_WAVE, wave_fmt(fmt(1, -2, 8000, 16)), -1, 0},
        {"wave-rate-zero.wav", SNDFILE_TYPE_WAVE, wave_fmt(fmt(1, 2, 0, 16)), -1, 0},
        {"wave-rate-huge.wav", SNDFILE_TYPE_WAVE, wave_fmt(fmt(1, 2, 0x80000000u, 16)), -1, 0},
        {"data-past-end.wav", SNDFILE_TYPE_WAVE,
         riff("WAVE", chunk("fmt ", fmt(1, 1, 8000, 8), true)
                          .add(chunk("data", samples(8), true, 0x7FFFFFFF))),
         -1, 0},
        {"au-offset-8.au", SNDFILE_TYPE_NEXT, au(8, 10, 3, 8000, 1).add(samples(10)), -1, 0},
        {"au-offset-past.au", SNDFILE_TYPE_NEXT, au(400, 10, 3, 8000, 1).add(samples(10)), -1, 0},
        {"au-size-past.au", SNDFILE_TYPE_NEXT, au(24, 11, 3, 8000, 1).add(samples(10)), -1, 0},
        {"au-minus-two.au", SNDFILE_TYPE_NEXT, au(24, 10, 3, 8000, 0xFFFFFFFE).add(samples(10)),
         -1, 0},
        {"au-zero-channels.au", SNDFILE_TYPE_NEXT, au(24, 10, 3, 8000, 0).add(samples(10)), -1, 0},
        {"au-rate-zero.au", SNDFILE_TYPE_NEXT, au(24, 10, 3, 0, 1).add(samples(10)), -1, 0},
        {"au-encoding.au", SNDFILE_TYPE_NEXT, au(24, 10, 23, 8000, 1).add(samples(10)), -1, 0},
        {"au-short.au", SNDFILE_TYPE_NEXT, Bytes{}.text(".snd").be32(24), -1, 0},
        {"au-magic.au", SNDFILE_TYPE_NEXT, Bytes{}.text(".SND").add(au(24, 0, 3, 8000, 1)), -1, 0},
        {"other-type.aif", 0x54455854u, aiff16_stereo(), -1, 0},
        {"empty.aif", SNDFILE_TYPE_AIFF, Bytes{}, -1, 0},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        sndfile_info_record r;
        // Not fatal, unlike the check in the loop over good headers: no other field is read after
        // a refusal, so the remaining cases can still run.
        EXPECT_EQ(info(c.name, c.bytes, c.type, r), c.result);
        if (c.result == 0) {
            EXPECT_EQ(r.compression, c.compression);
        }
    }
}

// The two pointer fields work both ways. On entry a non-null value asks for the block; on success
// it is replaced by a sysmem block that the caller must free, and on failure by null. The test
// runs through all three: not asked, asked and given, asked and failed.
TEST_F(SoundFileHeader, InstrumentAndMarkersAreCopiedInHostOrderWhenAsked)
{
    using namespace soundbytes;
    // Six single bytes and seven 16-bit words make the 20 bytes expected in size below. 0x3C is
    // base note 60, 0xF6 as a signed byte is 246 - 256 = -10, and 0xFFFD as a signed word is 65533
    // - 65536 = -3, so the copy has to keep signs as well as swap bytes.
    const Bytes inst = Bytes{}
                           .text(std::string("\x3C\xF6\x30\x48\x01\x7F", 6)) // detune -10
                           .be16(0xFFFD)                                      // gain -3
                           .be16(1).be16(1).be16(2)
                           .be16(2).be16(3).be16(4);
    // A count, then for each marker an id, a 32-bit position and a name led by its length byte.
    Bytes mark;
    mark.be16(3);
    // The length byte is a string of its own because a hex escape takes every hex digit that
    // follows: "\x01a" would be the single byte 0x1A.
    mark.be16(1).be32(100).text(std::string("\x01", 1) + "a");
    // Length byte and name take 3 bytes here, so one pad byte brings the next marker to an even
    // offset. Without it the search for marker 3 would start a byte off. The other two names take
    // 2 and 4 bytes and need none.
    mark.be16(2).be32(2000).text(std::string("\x02", 1) + "bc").fill(1);
    // 70000 does not fit in 16 bits, so a position cut to its low half would come back as 4464.
    mark.be16(3).be32(70000).text(std::string("\x03", 1) + "def");
    const Bytes file = form("AIFF", chunk("COMM", comm(1, 5, 16, 8000), false)
                                        .add(chunk("INST", inst, false))
                                        .add(chunk("MARK", mark, false))
                                        .add(chunk("SSND", ssnd(samples(10)), false)));
    // Written directly and not through info, which would clear the requests set below.
    soundbytes::write(dir / "inst.aif", file);

    sndfile_info_record r{};
    ASSERT_EQ(soundfile_info("inst.aif", folder, SNDFILE_TYPE_AIFF, &r), 0);
    EXPECT_EQ(r.instrument, nullptr) << "not asked for";
    EXPECT_EQ(r.markers, nullptr);

    std::memset(&r, 0, sizeof r);
    // Any non-null pointer is a request; the record's own address is merely at hand. It must not
    // survive the call, or the sysmem_freeptr calls below would get a pointer into the stack.
    r.instrument = &r;
    r.markers = &r;
    ASSERT_EQ(soundfile_info("inst.aif", folder, SNDFILE_TYPE_AIFF, &r), 0);
    ASSERT_NE(r.instrument, nullptr);
    ASSERT_NE(r.markers, nullptr);
    EXPECT_GE(sysmem_ptrsize(r.instrument), SNDFILE_INSTRUMENT_MIN_BYTES);
    EXPECT_GE(sysmem_ptrsize(r.markers), SNDFILE_MARKERS_MIN_BYTES);
    const auto *i = static_cast<const sndfile_instrument *>(r.instrument);
    EXPECT_EQ(std::string(i->id, 4), "INST");
    // Read without swapping on a little-endian host, the stored 20 (0x00000014) would appear as
    // 0x14000000.
    EXPECT_EQ(i->size, 20);
    EXPECT_EQ(i->basenote, 60);
    EXPECT_EQ(i->detune, -10);
    EXPECT_EQ(i->highvelocity, 127);
    EXPECT_EQ(i->gain, -3);
    EXPECT_EQ(i->sustainmode, 1);
    EXPECT_EQ(i->releaseend, 4);
    long position = 0;
    // The block's size goes along with it so that the search has a bound. The answer tells found
    // (1) from not found (0), and the position comes back through the pointer.
    EXPECT_EQ(sndfile_markers_find(r.markers, sysmem_ptrsize(r.markers), 3, &position), 1);
    EXPECT_EQ(position, 70000);
    EXPECT_EQ(sndfile_markers_find(r.markers, sysmem_ptrsize(r.markers), 2, &position), 1);
    EXPECT_EQ(position, 2000);
    EXPECT_EQ(sndfile_markers_find(r.markers, sysmem_ptrsize(r.markers), 9, &position), 0);
    // The blocks now belong to the test and have to be freed before the record is cleared for the
    // next part, which would lose the pointers.
    sysmem_freeptr(r.instrument);
    sysmem_freeptr(r.markers);

    // Asked for, but the header fails later: nothing is handed back.
    const Bytes broken = form("AIFF", chunk("INST", inst, false).add(chunk("MARK", mark, false)));
    std::memset(&r, 0, sizeof r);
    r.instrument = &r;
    r.markers = &r;
    // The file has both blocks but neither "COMM" nor "SSND", so it can only be refused after the
    // blocks have been seen. This call also puts the file on disk for the next one.
    EXPECT_EQ(info("broken-inst.aif", broken, SNDFILE_TYPE_AIFF, r), -1);
    // info has cleared the record, so the requests are set again and the file is read directly.
    r.instrument = &r;
    r.markers = &r;
    EXPECT_EQ(soundfile_info("broken-inst.aif", folder, SNDFILE_TYPE_AIFF, &r), -1);
    // The request value itself must be gone, since a caller that frees whatever is non-null would
    // otherwise free its own record.
    EXPECT_EQ(r.instrument, nullptr);
    EXPECT_EQ(r.markers, nullptr);
}

// The record's filename is the name as passed, cut to 127 characters and a terminating zero. The
// name here has 200 + 4 = 204, so the suffix is lost from the record, though the file itself is
// still opened by its full name.
TEST_F(SoundFileHeader, NamesAndTypesComeFromTheCaller)
{
    sndfile_info_record r;
    const std::string longname = std::string(200, 'n') + ".aif";
    ASSERT_EQ(info(longname, aiff16_stereo(), SNDFILE_TYPE_AIFF, r), 0);
    EXPECT_EQ(std::strlen(r.filename), 127u);
    EXPECT_EQ(std::string(r.filename), longname.substr(0, 127));
    // A missing file answers the opener's error; no type is guessed from
    // an unknown suffix.
    EXPECT_NE(soundfile_info("missing.aif", folder, SNDFILE_TYPE_AIFF, &r), 0);
    // Type 0 leaves the type to the suffix. The bytes are a good AIFF file, so the failure comes
    // from ".zzq" alone.
    EXPECT_NE(info("unknown.zzq", aiff16_stereo(), 0, r), 0);
    // The second entry point must accept the same arguments and read the long-named file written
    // at the start of the test.
    EXPECT_EQ(sndfile_info(longname.c_str(), folder, SNDFILE_TYPE_AIFF, &r), 0);
}

// An 80-bit number is a sign bit, a 15-bit exponent biased by 16383 and a 64-bit mantissa with its
// leading 1 stored. For 44100 the exponent is 0x400E - 0x3FFF = 15 and the mantissa starts with
// 0xAC44 = 44100, giving 44100 / 2^15 * 2^15.
TEST(SoundFileExtended, ConvertsEightyBitNumbers)
{
    struct Case {
        std::vector<unsigned char> bytes;
        double value;
    };
    // The two rows with all exponent bits set stand for infinity or NaN in the format. They are
    // expected to answer 1.0 with the sign kept, so a caller always gets a finite number.
    const std::vector<Case> cases = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0x7F, 0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -1.0},
        // The low word counts as well: 1 + 2^-32.
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, 1.0 + std::ldexp(1.0, -32)},
    };
    // Compared exactly: each value fits a double without rounding, 1 + 2^-32 included.
    for (const Case &c : cases)
        EXPECT_EQ(aiff_extended80ToDouble(c.bytes.data()), c.value);
    // The other nine bytes are zero, which makes this negative zero. It compares equal to 0.0, so
    // only signbit can show that the sign was kept.
    const unsigned char negzero[10] = {0x80};
    EXPECT_TRUE(std::signbit(aiff_extended80ToDouble(negzero)));
    unsigned char e[10];
    // The writer's conversion has to be undone exactly by the reader's, or a rate would change
    // between writing and reading.
    double_to_ieee_80(48000.0, e);
    EXPECT_EQ(aiff_extended80ToDouble(e), 48000.0);
}

TEST(SoundFileGuid, ComparesAllFourParts)
{
    const std::string pcm = soundbytes::subformat(1);
    // The first byte of the 4-byte part, of the two 2-byte parts and of the 8-byte part, then the
    // very last byte. One flipped bit in any of them must make the two differ.
    for (size_t at : {0u, 4u, 6u, 8u, 15u}) {
        std::string other = pcm;
        other[at] ^= 1;
        EXPECT_EQ(sf_guid_equal(pcm.data(), other.data()), 0) << at;
    }
    // The second operand is built afresh, so the match is by content and not by address.
    EXPECT_EQ(sf_guid_equal(pcm.data(), soundbytes::subformat(1).data()), 1);
}

// Headers written into an open file, the samples after them, read back.
class SoundFileWriter : public SoundFileHeader {
protected:
    // Writes a header and, if it is accepted, datasize bytes of samples through the same open
    // file, then returns all the bytes on disk. expected is the answer wanted from
    // sndfile_writeheader.
    std::string write(const std::string &name, filetype type, unsigned long datasize, long channels,
                      long samplebytes, long rate, uint32_t compression, long expected = 0)
    {
        const fs::path path = dir / name;
        // Creates the file, or empties one left under that name, so the bytes returned come from
        // this call alone.
        std::ofstream(path).close();
        sysfile *f = nullptr;
        EXPECT_EQ(path_opensysfile(name.c_str(), folder, &f, PATH_PERM_READWRITE), 0);
        // A function that returns a value cannot use ASSERT_NE, so a failed open is checked with
        // EXPECT_EQ and left by hand.
        if (!f)
            return {};
        EXPECT_EQ(sndfile_writeheader(f, type, datasize, channels, samplebytes, rate,
                                      long(compression)),
                  expected);
        // After an expected refusal nothing more is written, so the returned string shows what the
        // header writer itself left. It also avoids building the string of nearly 4 GB that one
        // refused case gives as its size.
        if (expected == 0) {
            const std::string data(datasize, '\x11');
            int64_t n = int64_t(data.size());
            EXPECT_EQ(sysfile_write(f, &n, data.data()), 0);
        }
        // Closed before the file is read back, so that nothing is still held in a buffer.
        sysfile_close(f);
        return kivtest::read_file(path);
    }
};

// Each char goes through uint8_t first, because a signed char of 0xFE would widen to 0xFFFFFFFE
// and overwrite the higher bytes. The caller must make sure that at + 3 is inside the string.
uint32_t le32_at(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t be32_at(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

TEST_F(SoundFileWriter, SixChannelFloatWaveIsExtensibleAndReadsBack)
{
    // 10 frames of 6 channels and 4 bytes are the 240 data bytes.
    const std::string b = write("six.wav", SNDFILE_TYPE_WAVE, 240, 6, 4, 48000,
                                SNDFILE_COMP_FLOAT32);
    ASSERT_EQ(b.size(), 68u + 240u);
    // The RIFF size leaves out its own 8-byte header: 308 bytes in the file, less 8, is 300.
    EXPECT_EQ(le32_at(b, 4), 240u + 60u);
    EXPECT_EQ(le32_at(b, 16), 40u);                      // fmt size
    // The four bytes at 20 hold the tag and the channel count. Read little-endian, the tag is the
    // low half.
    EXPECT_EQ(le32_at(b, 20) & 0xFFFF, 0xFFFEu);         // tag
    // 63 is 0x3F, six low bits set, one for each channel.
    EXPECT_EQ(le32_at(b, 40), 63u);                      // channel mask
    EXPECT_EQ(b.substr(44, 16), soundbytes::subformat(3)); // IEEE_FLOAT
    sndfile_info_record r{};
    ASSERT_EQ(soundfile_info("six.wav", folder, SNDFILE_TYPE_WAVE, &r), 0);
    EXPECT_EQ(r.compression, int32_t(SNDFILE_COMP_FLOAT32));
    EXPECT_EQ(r.channels, 6);
    EXPECT_EQ(r.samplebytes, 4);
    EXPECT_EQ(r.frames, 10);
    EXPECT_EQ(r.dataoffset, 68);
    EXPECT_EQ(r.samplerate, 48000);
}

// A float AIFF needs a compression type, so the writer makes an AIFC form of it, with 72 header
// bytes instead of 54. "COMM" starts at 24 and its data at 32, which puts the frame count at 34,
// the sample size at 38 and the type at 50.
TEST_F(SoundFileWriter, FloatAiffIsAifcWithSampleSizeSixteen)
{
    const std::string b = write("f.aif", SNDFILE_TYPE_AIFF, 80, 2, 4, 44100, SNDFILE_COMP_FLOAT32);
    ASSERT_EQ(b.size(), 72u + 80u);
    EXPECT_EQ(b.substr(8, 4), "AIFC");
    EXPECT_EQ(be32_at(b, 4), 80u + 64u);
    EXPECT_EQ(b.substr(24, 4), "COMM");
    EXPECT_EQ(be32_at(b, 34), 10u); // frames
    // The word at 38 runs on into the sample rate, so the shift keeps only its first two bytes.
    // They say 16, though a sample takes four bytes.
    EXPECT_EQ(be32_at(b, 38) >> 16, 16u); // sample size
    EXPECT_EQ(b.substr(50, 4), "fl32");
    sndfile_info_record r{};
    // Read as SNDFILE_TYPE_AIFF although the form says "AIFC": the reader has to accept either
    // form, or files the writer made under this type could not be read back.
    ASSERT_EQ(soundfile_info("f.aif", folder, SNDFILE_TYPE_AIFF, &r), 0);
    EXPECT_EQ(r.compression, int32_t(SNDFILE_COMP_FLOAT32));
    EXPECT_EQ(r.samplebytes, 4);
    EXPECT_EQ(r.dataoffset, 72);
    EXPECT_EQ(r.datasize, 80u);
}

TEST_F(SoundFileWriter, EachWriterReadsBackAsWritten)
{
    // header is the offset of the first sample. read_compression is separate from compression
    // because the two can differ: one-byte WAVE samples written as SNDFILE_COMP_NONE read back as
    // SNDFILE_COMP_UNSIGNED.
    struct Case {
        const char *name;
        filetype type;
        long channels, samplebytes, rate;
        uint32_t compression;
        size_t header;
        int32_t read_compression;
        int32_t bigendian;
    };
    const Case cases[] = {
        {"w.aif", SNDFILE_TYPE_AIFF, 2, 2, 44100, SNDFILE_COMP_NONE, 54, kNone, 1},
        {"w24.aif", SNDFILE_TYPE_AIFF, 1, 3, 96000, SNDFILE_COMP_NONE, 54, kNone, 1},
        {"wu.aif", SNDFILE_TYPE_AIFF, 1, 1, 8000, SNDFILE_COMP_ULAW, 72,
         int32_t(SNDFILE_COMP_ULAW), 1},
        {"w.au", SNDFILE_TYPE_ULAW, 2, 2, 22050, SNDFILE_COMP_NONE, 24, kNone, 1},
        {"wf.au", SNDFILE_TYPE_ULAW, 1, 8, 22050, SNDFILE_COMP_FLOAT64, 24,
         int32_t(SNDFILE_COMP_FLOAT64), 1},
        {"w.wav", SNDFILE_TYPE_WAVE, 2, 2, 44100, SNDFILE_COMP_NONE, 48, kNone, 0},
        {"w8.wav", SNDFILE_TYPE_WAVE, 1, 1, 11025, SNDFILE_COMP_NONE, 48,
         int32_t(SNDFILE_COMP_UNSIGNED), 0},
        {"wa.wav", SNDFILE_TYPE_WAVE, 4, 1, 8000, SNDFILE_COMP_ALAW, 68,
         int32_t(SNDFILE_COMP_ALAW), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 24 frames in each case, for example 24 * 1 * 3 = 72 bytes for "w24.aif". The size is
        // always even, so no pad byte enters the file-size check.
        const unsigned long datasize = 24ul * c.channels * c.samplebytes;
        const std::string b =
            write(c.name, c.type, datasize, c.channels, c.samplebytes, c.rate, c.compression);
        EXPECT_EQ(b.size(), c.header + datasize);
        sndfile_info_record r{};
        ASSERT_EQ(soundfile_info(c.name, folder, c.type, &r), 0);
        EXPECT_EQ(r.compression, c.read_compression);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.samplebytes, c.samplebytes);
        EXPECT_EQ(r.samplerate, c.rate);
        EXPECT_EQ(r.frames, 24);
        EXPECT_EQ(r.bigendian, c.bigendian);
        EXPECT_EQ(size_t(r.dataoffset), c.header);
    }
}

// An unknown type, no channels, no bytes per sample, a size too large and a missing file each
// answer -1. The empty string shows that the checks come before the first byte goes out, so no
// half header is left behind.
TEST_F(SoundFileWriter, RefusesWhatNoHeaderCanSay)
{
    // Nothing is written for a header refused.
    EXPECT_EQ(write("bad1", 0x54455854u, 10, 1, 2, 44100, SNDFILE_COMP_NONE, -1), "");
    EXPECT_EQ(write("bad2", SNDFILE_TYPE_AIFF, 10, 0, 2, 44100, SNDFILE_COMP_NONE, -1), "");
    EXPECT_EQ(write("bad3", SNDFILE_TYPE_WAVE, 10, 2, 0, 44100, SNDFILE_COMP_NONE, -1), "");
    // The AIFC form size is the data size plus 64. 0xFFFFFFF0 + 64 = 0x100000030 no longer fits
    // the 32-bit field.
    EXPECT_EQ(write("bad4", SNDFILE_TYPE_AIFF, 0xFFFFFFF0ul, 2, 2, 44100, SNDFILE_COMP_FLOAT32, -1),
              "");
    EXPECT_EQ(sndfile_writeheader(nullptr, SNDFILE_TYPE_WAVE, 10, 1, 1, 8000, 0), -1);
}

} // namespace
