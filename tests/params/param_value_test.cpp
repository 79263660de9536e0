// Parameter values: conversions, steps, value texts and the text reader.
#include "param_fixture.h"

#include <clocale>
#include <cmath>
#include <limits>

#include "params/param_value.h"

namespace paramtest {
namespace {

// Checks how a parameter value is converted between its linear, real and distance forms, turned
// into text and read back. shape() and items() set up the record, text() goes from a real value
// through the linear one to the formatter, and read() parses typed text. The tables run many cases
// through these helpers. Later tests add a formatter class or an owner method of their own to
// check who formats the value and who ends the text.
class ParamValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner_ = new_owner();
        ASSERT_NE(owner_, nullptr);
        x_ = make_record(&owner_->ob);
        ASSERT_NE(x_, nullptr);
        // The recorder starts after the record is made, so its rows show what the test itself
        // caused.
        posts_ = std::make_unique<kivtest::PostRecorder>();
    }
    void TearDown() override
    {
        posts_.reset();
        object_free(x_);
        object_free(owner_);
    }
    void shape(long type, double lo, double hi, long style = PARAM_UNIT_NATIVE, double e = 1,
               long steps = 0)
    {
        // The fields are written directly and no attribute setter runs, so a test can set up
        // ranges and exponents such as 3 to 3 or NaN just as given.
        x_->parameter_type = int32_t(type);
        x_->parameter_mmin = lo;
        x_->parameter_mmax = hi;
        x_->parameter_unitstyle = int32_t(style);
        x_->parameter_exponent = e;
        x_->parameter_steps = steps;
    }
    void items(const char *text)
    {
        std::vector<atom> av = atoms(text);
        x_->parameter_type = PARAM_TYPE_ENUM;
        // The items go through the attribute, which builds the item list and its count; setting
        // the type alone would leave the record without items.
        object_attr_setvalueof(&x_->p_ob, S("parameter_enum"), long(av.size()), av.data());
    }
    // The text of a real value (the linear value is its inverse).
    std::string text(double real, long size = PARAM_TEXT_SIZE)
    {
        std::vector<char> buf(size_t(size) + 8, '#');
        // The formatter takes a linear value and applies the exponent curve itself, so the real
        // value has to be converted back first.
        param_object_parameter_valuetostring(x_, buf.data(), size,
                                             param_object_real2linear(x_, real));
        return std::string(buf.data());
    }
    double read(const char *t)
    {
        // The odd start value shows up in the comparison if the reader stores nothing.
        double v = 12345;
        param_object_parameter_stringtovalue(x_, &v, t);
        return v;
    }
    Owner *owner_ = nullptr;
    param_object *x_ = nullptr;
    std::unique_ptr<kivtest::PostRecorder> posts_;
};

TEST_F(ParamValue, ExponentCurveGoesBothWays)
{
    shape(PARAM_TYPE_FLOAT, 0, 100, PARAM_UNIT_NATIVE, 2);
    // 50 is halfway, and 0.5 squared is 0.25, which gives 25 on a range of 100. The distance of 25
    // is therefore 0.5: it measures the travel before the curve, not the share of the range.
    EXPECT_DOUBLE_EQ(param_object_linear2real(x_, 50), 25);
    EXPECT_DOUBLE_EQ(param_object_real2linear(x_, 25), 50);
    EXPECT_DOUBLE_EQ(param_object_real2distance(x_, 25), 0.5);
    EXPECT_DOUBLE_EQ(param_object_distance2real(x_, 0.5), 25);
    EXPECT_DOUBLE_EQ(param_object_linear2real(x_, 150), 100) << "clipped first";
}

TEST_F(ParamValue, DistanceRoundsForEveryTypeButFloat)
{
    shape(PARAM_TYPE_INT, 0, 10);
    // 0.46 of 10 is 4.6, which an Int rounds to 5 and a Float keeps. A distance of 2 is clipped to
    // 1 and gives the high end.
    EXPECT_EQ(param_object_distance2real(x_, 0.46), 5);
    EXPECT_EQ(param_object_distance2real(x_, 2), 10);
    shape(PARAM_TYPE_FLOAT, 0, 10);
    EXPECT_DOUBLE_EQ(param_object_distance2real(x_, 0.46), 4.6);
}

// A range of zero width would divide by zero, and zero, negative or NaN exponents would spoil the
// power. Each case is crossed with values below, inside and above the range and with NaN, and the
// results must stay finite.
TEST_F(ParamValue, DegenerateRangesAndExponentsGiveTheLowEndNeverNaN)
{
    struct Case {
        double lo, hi, e;
    } cases[] = {{3, 3, 2}, {3, 3, 1}, {0, 10, 0}, {0, 10, -1}, {5, 5, 0}, {0, 10, std::nan("")}};
    for (const Case &c : cases) {
        shape(PARAM_TYPE_FLOAT, c.lo, c.hi, PARAM_UNIT_NATIVE, c.e, 5);
        for (double v : {-1.0, 0.0, 4.0, 20.0, std::nan("")}) {
            double r[] = {param_object_linear2real(x_, v), param_object_real2linear(x_, v),
                          param_object_distance2real(x_, v), param_object_real2distance(x_, v),
                          param_object_clip_and_step(x_, v),
                          param_object_parameter_do_quilval_set(x_, v)};
            for (double got : r)
                EXPECT_TRUE(std::isfinite(got)) << c.lo << ".." << c.hi << " e " << c.e << " v " << v;
        }
        if (c.lo == c.hi) {
            EXPECT_EQ(param_object_linear2real(x_, 7), c.lo);
            EXPECT_EQ(param_object_real2distance(x_, 7), 0);
        }
    }
}

TEST_F(ParamValue, StepsQuantiseAndIntRoundsHalfAwayFromZero)
{
    // Three steps on 0 to 10 are the points 0, 5 and 10, as the spacing is 10 / (3 - 1). So 3 goes
    // to 5, 2.4 goes to 0, and 12 is clipped to 10.
    shape(PARAM_TYPE_FLOAT, 0, 10, PARAM_UNIT_NATIVE, 1, 3);
    EXPECT_EQ(param_object_clip_and_step(x_, 3), 5);
    EXPECT_EQ(param_object_clip_and_step(x_, 2.4), 0);
    EXPECT_EQ(param_object_clip_and_step(x_, 12), 10);
    shape(PARAM_TYPE_FLOAT, 0, 10, PARAM_UNIT_NATIVE, 1, 1);
    EXPECT_EQ(param_object_clip_and_step(x_, 2.4), 2.4) << "one step is continuous";
    shape(PARAM_TYPE_INT, -10, 10);
    EXPECT_EQ(param_object_parameter_do_quilval_set(x_, 3.5), 4);
    EXPECT_EQ(param_object_parameter_do_quilval_set(x_, -3.5), -4);
    EXPECT_EQ(x_->parameter_quilval.load(), -4);
    // A Blob gets its input back unclipped, even 99 on a range of 0 to 1, and the stored value
    // from the Int case before it remains.
    shape(PARAM_TYPE_BLOB, 0, 1);
    EXPECT_EQ(param_object_parameter_do_quilval_set(x_, 99), 99);
    EXPECT_EQ(x_->parameter_quilval.load(), -4) << "Blob stores nothing";
}

struct TextCase {
    long type;
    long style;
    double real;
    const char *expect;
};

class ParamValueText : public ParamValue, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ParamValueText, ShowsTheUnitStyleText)
{
    const TextCase &c = GetParam();
    // The range is far wider than the values in the table, so clipping does not change them.
    shape(c.type, -100000, 100000, c.style);
    EXPECT_EQ(text(c.real), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParamValueText,
    ::testing::Values(TextCase{0, PARAM_UNIT_MS, 9.996, "10.00 ms"},
                      TextCase{0, PARAM_UNIT_MS, 999, "999 ms"},
                      TextCase{0, PARAM_UNIT_MS, 1000, "1.00 s"},
                      TextCase{0, PARAM_UNIT_MS, 12000, "12.0 s"},
                      TextCase{0, PARAM_UNIT_MS, -20, "-20.00 ms"},
                      TextCase{0, PARAM_UNIT_HZ, 1500, "1.50 kHz"},
                      TextCase{0, PARAM_UNIT_HZ, 55.5, "55.5 Hz"},
                      TextCase{0, PARAM_UNIT_DB, -9.5, "-9.5 dB"},
                      TextCase{0, PARAM_UNIT_DB, -69.9, "-70 dB"},
                      TextCase{0, PARAM_UNIT_DB, -70, "-inf dB"},
                      TextCase{0, PARAM_UNIT_DB, 12, "12 dB"},
                      TextCase{0, PARAM_UNIT_PAN, 0.4, "C"},
                      TextCase{0, PARAM_UNIT_PAN, -0.6, "1L"},
                      TextCase{0, PARAM_UNIT_PAN, 12.5, "13R"},
                      TextCase{0, PARAM_UNIT_SEMITONES, 0, "0 st"},
                      TextCase{0, PARAM_UNIT_SEMITONES, 0.2, "+0 st"},
                      TextCase{0, PARAM_UNIT_SEMITONES, -2.4, "-2 st"},
                      TextCase{0, PARAM_UNIT_MIDI, 0, "C-2"},
                      TextCase{0, PARAM_UNIT_MIDI, 61, "C#3"},
                      TextCase{0, PARAM_UNIT_MIDI, 128, "+"},
                      TextCase{0, PARAM_UNIT_MIDI, -1, "-"},
                      TextCase{0, PARAM_UNIT_PERCENT, 5.555, "5.55 %"},
                      TextCase{1, PARAM_UNIT_PERCENT, 55.9, "55 %"},
                      TextCase{0, PARAM_UNIT_INT, 2.5, "3"},
                      TextCase{0, PARAM_UNIT_FLOAT, 2.5, "2.50"},
                      TextCase{1, PARAM_UNIT_NATIVE, -2.5, "-3"},
                      TextCase{0, PARAM_UNIT_NATIVE, 0.125, "0.12"}));

TEST_F(ParamValue, IntPercentCutsAfterRoundingTheLinearValue)
{
    // Int values are whole: the stored linear value is what is shown.
    shape(PARAM_TYPE_INT, 0, 100, PARAM_UNIT_PERCENT);
    // Storing rounds 55.9 to 56 before it is shown. The table's 55 comes from giving 55.9 straight
    // to the formatter, which cuts it.
    EXPECT_EQ(text(param_object_parameter_do_quilval_set(x_, 55.9)), "56 %");
}

TEST_F(ParamValue, EnumShowsItsItemAndNothingOutsideThem)
{
    items("Off On");
    EXPECT_EQ(text(1), "On");
    x_->enum_count = 0; // no items: no text
    EXPECT_EQ(text(0), "");
    // The count is put back so that the record is freed with the number of items it really holds.
    x_->enum_count = 2;
}

TEST_F(ParamValue, BlobHasNoNativeText)
{
    shape(PARAM_TYPE_BLOB, 0, 1);
    // The buffer is left as it was on this path, so a caller has to put a valid text in it
    // beforehand.
    char buf[16] = "kept";
    param_object_parameter_valuetostring(x_, buf, sizeof buf, 0.5);
    EXPECT_STREQ(buf, "kept");
    ASSERT_FALSE(posts_->rows().empty());
    EXPECT_EQ(posts_->rows().back().text, "error in native unit style resolution");
}

// Each type and style is formatted into 1, 2 and 256 bytes. The '#' just past the size must
// survive, and the text must be shorter than the size, so with size 1 only the empty text fits.
TEST_F(ParamValue, EveryFormatterResultEndsInsideItsBuffer)
{
    const long styles[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (long type : {0L, 1L, 2L})
        for (long style : styles)
            for (long size : {1L, 2L, 256L}) {
                shape(type, -100000, 100000, style);
                // An Enum needs items as well; 12345.678 lies far beyond the two given, which
                // tests the index too.
                if (type == PARAM_TYPE_ENUM)
                    items("first second");
                x_->parameter_units = S("units text here");
                std::vector<char> buf(size_t(size) + 4, '#');
                param_object_parameter_valuetostring(x_, buf.data(), size, 12345.678);
                EXPECT_EQ(buf[size_t(size)], '#') << "wrote past size " << size;
                EXPECT_LT(std::strlen(buf.data()), size_t(size)) << style << " " << size;
            }
}

// With a null second argument the text lands in the record's own buffer, which belongs to the
// record and must not be freed. With a pointer the caller gets its own copy and has to free it.
TEST_F(ParamValue, StringGetUsesTheRecordBufferOrACopyOfTheCaller)
{
    shape(PARAM_TYPE_FLOAT, 0, 10, PARAM_UNIT_HZ);
    const char *own = param_object_parameter_string_get(x_, nullptr, 5);
    EXPECT_EQ(own, x_->text);
    EXPECT_STREQ(own, "5.00 Hz");
    char *mine = nullptr;
    const char *copy = param_object_parameter_string_get(x_, &mine, 5);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(copy, mine);
    EXPECT_STREQ(mine, "5.00 Hz");
    sysmem_freeptr(mine);
    // A record without an owner yields an empty string, not null. The owner is put back before
    // TearDown frees the record.
    x_->owner = nullptr;
    EXPECT_STREQ(param_object_parameter_string_get(x_, nullptr, 5), "");
    x_->owner = &owner_->ob;
}

struct ReadCase {
    long type;
    long style;
    const char *text;
    double expect;
};

class ParamValueRead : public ParamValue, public ::testing::WithParamInterface<ReadCase> {};

// The reader does not clip: the range starts at 0, yet "20L" gives -20 and "-inf" gives minus
// infinity. Callers have to bring the result into range themselves.
TEST_P(ParamValueRead, ReadsTheTypedText)
{
    const ReadCase &c = GetParam();
    shape(c.type, 0, 100000, c.style);
    EXPECT_EQ(read(c.text), c.expect) << c.text;
}

// A unit in the text scales the number: "1.5 kHz" is 1500 and "2 s" is 2000 ms. The letter L makes
// a pan value negative. The Int type and the integer style cut toward zero, so 7.9 gives 7 and
// -7.9 gives -7. Text without a number gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamValueRead,
    ::testing::Values(ReadCase{0, PARAM_UNIT_HZ, "1.5 kHz", 1500},
                      ReadCase{0, PARAM_UNIT_HZ, "440hz", 440},
                      ReadCase{0, PARAM_UNIT_MS, "250 ms", 250},
                      ReadCase{0, PARAM_UNIT_MS, "2 s", 2000},
                      ReadCase{0, PARAM_UNIT_PAN, "20L", -20},
                      ReadCase{0, PARAM_UNIT_PAN, "3.4r", 3.4},
                      ReadCase{0, PARAM_UNIT_PAN, "C", 0},
                      ReadCase{0, PARAM_UNIT_DB, "-inf", -std::numeric_limits<double>::infinity()},
                      ReadCase{0, PARAM_UNIT_DB, "-6 dB", -6},
                      ReadCase{1, PARAM_UNIT_NATIVE, "7.9", 7},
                      ReadCase{0, PARAM_UNIT_NATIVE, ".5", 0.5},
                      ReadCase{0, PARAM_UNIT_INT, "-7.9", -7},
                      ReadCase{0, PARAM_UNIT_MIDI, "C3", 60},
                      ReadCase{0, PARAM_UNIT_SEMITONES, "+3 st", 3},
                      ReadCase{0, PARAM_UNIT_NATIVE, "nothing", 0}));

TEST_F(ParamValue, EnumReadsItsItemsExactly)
{
    items("Off On");
    EXPECT_EQ(read("On"), 1);
    // The match is case-sensitive, and -1 marks a text that is no item, so a caller must check for
    // it before using the result as an index.
    EXPECT_EQ(read("on"), -1);
    EXPECT_EQ(read("Off"), 0);
}

TEST_F(ParamValue, NoteNamesBothWays)
{
    EXPECT_EQ(param_object_parameter_note2num("C3"), 60);
    // C-2 is note 0 and an octave has 12 notes, so C-1 is 12 and C#-1 is 13. By the same count C3
    // is 5 * 12 = 60. Lower case letters are accepted.
    EXPECT_EQ(param_object_parameter_note2num("c#-1"), 13);
    EXPECT_EQ(param_object_parameter_note2num("60"), 60);
    EXPECT_EQ(param_object_parameter_note2num("?"), -1);
    EXPECT_EQ(param_object_parameter_note2num(""), -1);
    struct Case {
        long note;
        const char *text;
    } cases[] = {{0, "C-2"}, {61, "C#3"}, {127, "G8"}, {128, "+"}, {-1, "-"}, {12, "C-1"}};
    for (const Case &c : cases) {
        char buf[8];
        param_object_parameter_num2note(c.note, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
    char buf[8];
    // The last argument set to 1 raises the octave by one, so note 60 reads C4 instead of C3.
    param_object_parameter_cnote2str(60, buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "C4");
    // Two bytes hold one letter and the terminator, so the octave is cut off.
    param_object_parameter_cnote2str(60, buf, 2, 0);
    EXPECT_STREQ(buf, "C");
}

// A German locale writes the decimal point as a comma, which would break both the formatted text
// and the parsing of "1.5" if they followed the C library's setting.
TEST_F(ParamValue, TextsAreTheSameUnderAGermanLocale)
{
    shape(PARAM_TYPE_FLOAT, 0, 100000, PARAM_UNIT_HZ);
    const std::string before = text(1500);
    const double read_before = read("1.5 kHz");
    const char *had = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    std::string saved = had ? had : "C";
    // A failed call leaves the locale unchanged, so the skip has nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    std::string during = text(1500);
    double read_during = read("1.5 kHz");
    // The old locale comes back before the checks, so nothing after this line runs under the
    // German one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(during, before);
    EXPECT_EQ(during, "1.50 kHz");
    EXPECT_EQ(read_during, read_before);
}

// A stand-in for the formatter class Kiv does not have: "getargs" answers
// one slot per conversion, "eval" formats with the C library.
struct Formatter {
    // The object header must come first, because the memory from object_alloc is used both as an
    // object and as a Formatter.
    object ob;
    symbol *format;
};

kivclass *formatter_class()
{
    // The class is built once and kept. It is not registered here: the test does that, so other
    // tests still find no such class.
    static kivclass *c = [] {
        kivclass *k = class_new(
            "sprintf",
            kivtest::M(+[](symbol *, long ac, atom *av) -> void * {
                // The constructor finds its class by name, so the class has to be registered
                // before an instance is made.
                auto *f = reinterpret_cast<Formatter *>(object_alloc(class_findbyname(S("box"), S("sprintf"))));
                f->format = ac > 0 ? atom_getsym(av) : S("");
                return f;
            }),
            nullptr, sizeof(Formatter), nullptr, A_GIMME, 0);
        class_addmethod(k, kivtest::M(+[](Formatter *f, long *count, atom **slots) {
                            // Only %d: what the test formats.
                            *count = 1;
                            *slots = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
                            atom_setlong(*slots, 0);
                            (void)f;
                            return KIV_ERR_NONE;
                        }),
                        "getargs", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Formatter *f, char *out, long count, atom *slots) {
                            // The text may take up to PARAM_FORMATTER_BUFSIZE bytes, so the caller
                            // must pass a buffer at least that large and cut the result to its own
                            // size afterwards.
                            snprintf(out, PARAM_FORMATTER_BUFSIZE, f->format->name,
                                     count > 0 ? int(atom_getlong(slots)) : 0);
                            return KIV_ERR_NONE;
                        }),
                        "eval", A_CANT, 0);
        return k;
    }();
    return c;
}

TEST_F(ParamValue, CustomUnitsWithoutAFormatterAppendTheUnits)
{
    // This test needs the class to be absent; the next one registers it and takes it out again.
    ASSERT_EQ(class_findbyname(S("box"), S("sprintf")), nullptr);
    shape(PARAM_TYPE_FLOAT, 0, 10, PARAM_UNIT_CUSTOM);
    x_->parameter_units = S("%d Hz");
    // The units are appended as plain text after the two-decimal number; "%d" is not used as a
    // format.
    EXPECT_EQ(text(3.7), "3.70 %d Hz");
    EXPECT_TRUE(posts_->rows().empty()) << "no class asked for by name";
}

TEST_F(ParamValue, CustomUnitsGoThroughTheFormatterClass)
{
    kivclass *c = formatter_class();
    class_register(S("box"), c);
    shape(PARAM_TYPE_FLOAT, 0, 10, PARAM_UNIT_CUSTOM);
    x_->parameter_units = S("%d Hz");
    std::string shown = text(3.7);
    // Size 3 leaves room for two characters, so "4 Hz" becomes "4 ". Both texts are taken before
    // the class is removed and checked after it, so a failed check does not leave the class
    // registered.
    std::string cut = text(3.7, 3);
    // Kiv has no such class: the stand-in leaves again.
    hashtab_chuckkey(class_namespace_fromsym(S("box")), S("sprintf"));
    EXPECT_EQ(shown, "4 Hz");
    EXPECT_EQ(cut, "4 ");
}

// An owner with a valuetostring method formats its own text. This one fills the whole buffer and
// writes no terminator, so the record has to end it in the last byte, which leaves PARAM_TEXT_SIZE
// - 1 characters.
TEST_F(ParamValue, OwnerFormatterIsGivenTheSizeAndEnded)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestparam_fmt", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Owner *, char *buf, long size, double) {
                            std::memset(buf, 'z', size_t(size)); // no terminator of its own
                            return KIV_ERR_NONE;
                        }),
                        "valuetostring", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    object *own = static_cast<object *>(object_alloc(c));
    param_object *r = param_object_new(own);
    const char *t = param_object_parameter_string_get(r, nullptr, 1);
    EXPECT_EQ(std::strlen(t), size_t(PARAM_TEXT_SIZE - 1));
    // The record goes before its owner, as in TearDown.
    object_free(r);
    object_free(own);
}

} // namespace
} // namespace paramtest
