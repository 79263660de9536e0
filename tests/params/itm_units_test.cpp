// Time units: reading atoms into ticks and milliseconds and writing them
// back, refusals of outside input that would overflow or is not finite,
// and the same atoms whatever the locale.
#include "itm_fixture.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/atoms.h"

using namespace itmtest;
using kivtest::atoms::F;
using kivtest::atoms::L;

namespace {

atom A(const char *text)
{
    return kivtest::atoms::S(text);
}

// Atoms as "L:1 F:0.5 S:ms", so that a long and a float never look alike.
std::string text_of(long ac, const atom *av)
{
    // Type letters keep L:1 and F:1 apart, which a comparison of bare numbers would not do.
    std::string out;
    char buf[64];
    for (long i = 0; i < ac; i++) {
        if (i)
            out += ' ';
        switch (av[i].type) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "L:%lld", static_cast<long long>(av[i].value.integer));
            break;
        // Fifteen significant digits hide last-bit noise from unit conversions: 0.1 + 0.2 comes
        // out as 0.3. std::to_chars writes no terminator, so a zero is put at the end it returns.
        case A_FLOAT: {
            // Written without the locale, which is what is under test.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, av[i].value.real,
                                           std::chars_format::general, 15);
            *end = 0;
            out += "F:";
            break;
        }
        case A_SYM:
            std::snprintf(buf, sizeof buf, "S:%s", av[i].value.sym->name);
            break;
        default:
            std::snprintf(buf, sizeof buf, "?:%d", av[i].type);
        }
        out += buf;
    }
    return out;
}

// Starts with a null array, so itm_format allocates it and the caller must free it, which happens
// once the text has been copied out.
std::string format(itm *x, long flags, const char *unit, double ms, double ticks)
{
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(itm_format(x, flags, gensym(unit), &ac, &av, ms, ticks), 0);
    std::string out = text_of(ac, av);
    sysmem_freeptr(av);
    return out;
}

struct ParseCase {
    std::vector<atom> in;
    long flags;
    // A 0 in ticks or ms is an expected result, not a blank. Without flags 500 ms would fill only
    // ms, while the text 0:0:1.500 fills both; tf_clockonly and tf_musicalonly leave one side and
    // convert to it if needed.
    double ticks;
    double ms;
    const char *unit;
    const char *written;  // the reading written back in its unit
    // The zero defaults are checked too: a reading in any other unit must clear the bbu fields and
    // the flag.
    itm_bbu bbu = {0, 0, 0};
    char bbuflag = 0;
};

// Values assume tempo 120, 4/4 and 480 ticks a quarter note, so 480 ticks are 500 ms. The text
// 1.2.0 shows what tf_position does: as a position it is one beat after the start, 480, as a
// length a bar and two beats, 2880. A triplet eighth is 240 * 2 / 3 = 160 ticks, 1:30 is hours and
// minutes, and a bar of 2.9 is cut to 2.
const std::vector<ParseCase> &parse_cases()
{
    static const std::vector<ParseCase> cases = {
        {{A("4n")}, 0, 480, 0, "notevalues", "S:4n S:notevalues"},
        {{A("8nt")}, 0, 160, 0, "notevalues", "S:8nt S:notevalues"},
        {{A("foo.n")}, 0, 0, 0, "notevalues", "F:0 S:notevalues"},
        {{A("4n")}, tf_clockonly, 0, 500, "ms", "F:500 S:ms"},
        {{A("1.2.0")}, tf_position, 480, 0, "bbu", "L:1 L:2 L:0 S:bbu", {1, 2, 0}, 1},
        {{A("1.2.0")}, 0, 2880, 0, "bbu", "L:1 L:2 L:0 S:bbu", {1, 2, 0}, 1},
        {{A("0:0:1.500")}, 0, 1440, 1500, "hh:mm:ss", "L:0 L:0 L:1 L:500 S:hh:mm:ss"},
        {{A("0:0:1.500")}, tf_clockonly, 0, 1500, "hh:mm:ss", "L:0 L:0 L:1 L:500 S:hh:mm:ss"},
        {{A("0:0:1.500")}, tf_musicalonly, 1440, 0, "ticks", "F:1440 S:ticks"},
        {{A("1:30")}, tf_clockonly, 0, 5400000, "hh:mm:ss", "L:1 L:30 L:0 L:0 S:hh:mm:ss"},
        {{L(500), A("ms")}, tf_musicalonly, 480, 0, "ticks", "F:480 S:ticks"},
        {{L(2), A("hz")}, 0, 0, 500, "hz", "F:2 S:hz"},
        {{L(0), A("hz")}, 0, 0, 0, "hz", "F:0 S:hz"},
        {{L(0), A("hz")}, tf_clockonly, 0, 0, "hz", "F:0 S:hz"},
        {{L(0), A("hz")}, tf_musicalonly, 0, 0, "ticks", "F:0 S:ticks"},
        {{L(44100), A("samples")}, 0, 0, 1000, "samples", "F:44100 S:samples"},
        {{L(480), A("ticks")}, tf_clockonly, 0, 500, "ms", "F:500 S:ms"},
        {{L(1), L(30), L(0), A("ms")}, 0, 0, 5400000, "ms", "F:5400000 S:ms"},
        {{L(2), L(1), L(0)}, 0, 4320, 0, "bars.beats.units", "L:2 L:1 L:0 S:bars.beats.units",
         {2, 1, 0}, 1},
        {{F(2.9), L(1), L(0)}, tf_position, 1920, 0, "bars.beats.units",
         "L:2 L:1 L:0 S:bars.beats.units", {2, 1, 0}, 1},
        {{L(-5), A("ticks")}, tf_nonnegative, 0, 0, "ticks", "F:0 S:ticks"},
        {{L(250)}, 0, 0, 250, "ms", "F:250 S:ms"},
        {{A("4x"), A("ms")}, 0, 0, 0, "ms", "F:0 S:ms"},  // read as 0, not refused
    };
    return cases;
}

// Holds the table check in the fixture so that the same cases run under the default and the German
// locale.
class Units : public Transport {
protected:
    void check_table()
    {
        itm *x = make("itmtest_units");
        for (const ParseCase &c : parse_cases()) {
            // A copy, because itm_parse takes a pointer to non-const atoms and the table is shared
            // by both locale runs.
            std::vector<atom> in = c.in;
            const std::string label = text_of(long(in.size()), in.data()) + " flags " +
                                      std::to_string(c.flags);
            // The starting values differ from the usual empty results, so an output that itm_parse
            // leaves unwritten does not pass for a 0.
            double ticks = -1, ms = -1;
            symbol *unit = nullptr;
            itm_bbu bbu{9, 9, 9};
            char bbuflag = 9;
            ASSERT_EQ(itm_parse(x, long(in.size()), in.data(), c.flags, &ticks, &ms, &unit, &bbu,
                                &bbuflag),
                      0)
                << label;
            EXPECT_DOUBLE_EQ(ticks, c.ticks) << label;
            EXPECT_DOUBLE_EQ(ms, c.ms) << label;
            EXPECT_EQ(unit, gensym(c.unit)) << label;
            EXPECT_EQ(bbuflag, c.bbuflag) << label;
            EXPECT_EQ(bbu.bars, c.bbu.bars) << label;
            EXPECT_EQ(bbu.beats, c.bbu.beats) << label;
            EXPECT_EQ(bbu.units, c.bbu.units) << label;
            // Only tf_position goes into the writing, since it decides between counting from 1 and
            // from 0. The other flags have already had their effect on the unit.
            EXPECT_EQ(format(x, c.flags & tf_position, c.unit, ms, ticks), c.written) << label;
        }

        // The time 3723004 splits into 3600000 + 120000 + 3000 + 4 ms, or 1 h 2 min 3 s 4 ms. No
        // note value lasts 481 ticks, so 0 is written. For hz, 1000 / 5e-324 overflows to infinity
        // and must also come out as 0.
        struct FormatCase {
            long flags;
            const char *unit;
            double ms, ticks;
            const char *written;
        } formats[] = {
            {0, "notevalues", 0, 480, "S:4n S:notevalues"},
            {0, "notevalues", 0, 481, "F:0 S:notevalues"},
            {0, "notevalues", 0, 1e300, "F:0 S:notevalues"},
            {0, "hh:mm:ss", 3723004, 0, "L:1 L:2 L:3 L:4 S:hh:mm:ss"},
            {tf_position, "bbu", 0, 1000, "L:1 L:3 L:40 S:bbu"},
            {0, "bbu", 0, 1000, "L:0 L:2 L:40 S:bbu"},
            {0, "hz", 0, 0, "F:0 S:hz"},
            {0, "hz", 5e-324, 0, "F:0 S:hz"},
            {0, "ms", NAN, 0, "F:0 S:ms"},
            {tf_nounit, "ms", 12.5, 0, "F:12.5"},
            {tf_nounit, "hh:mm:ss", 61001, 0, "L:0 L:1 L:1 L:1"},
        };
        for (const FormatCase &f : formats)
            EXPECT_EQ(format(x, f.flags, f.unit, f.ms, f.ticks), f.written) << f.unit << " "
                                                                           << f.ticks;
    }
};

TEST_F(Units, ReadAndWrittenBack)
{
    check_table();
}

TEST_F(Units, GermanLocaleGivesTheSameAtoms)
{
    // Copied into a string, since the storage setlocale returns may be overwritten by the next
    // call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Platforms spell the encoding differently, so both forms are tried. German writes a decimal
    // comma, which would make locale-bound parsing stop at the point in 1.500.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale here";
    check_table();
    // The locale is process-wide and must be put back. A fatal failure inside check_table returns
    // only from that function, so this line is still reached.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(Units, OverflowingAndNonFiniteInputIsRefused)
{
    itm *x = make("itmtest_units");
    // Some inputs are finite but overflow once converted: 1e-320 hz gives a period of 1000 /
    // 1e-320 ms, beyond a double. The lone 4x is refused although the table above reads 4x
    // followed by ms as 0.
    const std::vector<std::vector<atom>> refused = {
        {},
        {A("4x")},
        {A("ms")},
        {A("99999999999:0:0")},
        {A("1e400")},
        {A("-9223372036854775808.1.1")},
        {A("1.99999999999.1")},
        {F(NAN)},
        {F(INFINITY)},
        {F(NAN), A("ms")},
        {F(-INFINITY), A("hz")},
        {F(1e300), A("ms")},
        {F(1e300), A("ticks")},
        {F(1e-320), A("hz")},
        {L(1), F(NAN), L(0)},
        {F(1e300), L(0), L(0)},
        {L(3000000000), L(0), L(0), L(0), A("ms")},
    };
    for (std::vector<atom> in : refused) {
        double ticks = -1, ms = -1;
        symbol *unit = gensym("x");
        itm_bbu bbu{9, 9, 9};
        char flag = 9;
        // Each input must fail whatever the flags, since no choice of output side makes it
        // readable.
        for (long flags : {0L, long(tf_position), long(tf_musicalonly), long(tf_clockonly)}) {
            EXPECT_EQ(itm_parse(x, long(in.size()), in.data(), flags, &ticks, &ms, &unit, &bbu,
                                &flag),
                      -1)
                << text_of(long(in.size()), in.data()) << " flags " << flags;
            // A refusal also clears its outputs, so a caller that ignores the -1 finds zeros and a
            // null unit, not leftovers.
            EXPECT_EQ(ticks, 0);
            EXPECT_EQ(ms, 0);
            EXPECT_EQ(unit, nullptr);
            EXPECT_EQ(flag, 0);
        }
    }
    // Fields of up to 2^31 are read.
    atom big = A("2147483648.0.0");
    double ticks = 0;
    // Outputs that are not wanted may be passed as null.
    ASSERT_EQ(itm_parse(x, 1, &big, 0, &ticks, nullptr, nullptr, nullptr, nullptr), 0);
    // 2^31 bars of 1920 ticks stay below 2^53, so the product is exact and can be compared without
    // tolerance.
    EXPECT_EQ(ticks, 2147483648.0 * 1920);
}

TEST_F(Units, UnitNamesAndConversions)
{
    for (const char *name :
         {"ticks", "bars.beats.units", "bbu", "notevalues", "ms", "hh:mm:ss", "hz", "samples"})
        EXPECT_TRUE(itm_validunit(gensym(name))) << name;
    // Names are matched by case, so MS is no unit, and null is answered with false.
    for (const char *name : {"beats", "", "MS"})
        EXPECT_FALSE(itm_validunit(gensym(name))) << name;
    EXPECT_FALSE(itm_validunit(nullptr));
    // Fixed units have a duration that does not depend on the tempo. Every valid name belongs to
    // exactly one of these two lists.
    for (const char *name : {"ms", "hh:mm:ss", "hz", "samples"})
        EXPECT_TRUE(itm_isunitfixed(gensym(name))) << name;
    for (const char *name : {"ticks", "bars.beats.units", "bbu", "notevalues"})
        EXPECT_FALSE(itm_isunitfixed(gensym(name))) << name;

    itm *x = make("itmtest_units");
    // At 60 a quarter note lasts one second, so 480 ticks, 1000 ms and 44100 samples all name the
    // same length.
    object_attr_setfloat(&x->ob, gensym("tempo"), 60);
    EXPECT_DOUBLE_EQ(itm_mstoticks(x, 1000), 480);
    EXPECT_DOUBLE_EQ(itm_tickstoms(x, 480), 1000);
    EXPECT_DOUBLE_EQ(itm_mstosamps(x, 1000), 44100);
    EXPECT_DOUBLE_EQ(itm_sampstoms(x, 22050), 500);
    EXPECT_DOUBLE_EQ(itm_tickstosamps(x, 480), 44100);
    EXPECT_EQ(itm_tickstosamps(x, 0), 0);
    // The 480 of ms and ticks stays whatever the resolution; note values
    // read by name follow it.
    ASSERT_EQ(itm_setresolution(960), 0);
    EXPECT_DOUBLE_EQ(itm_mstoticks(x, 1000), 480);
    atom quarter = A("4n");
    double ticks = 0;
    itm_parse(x, 1, &quarter, 0, &ticks, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ticks, 960);
    // Restores the shared resolution for the tests that follow.
    itm_setresolution(480);
}

} // namespace
