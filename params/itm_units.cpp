// Time units: reading atoms into ticks and milliseconds (itm_parse),
// writing them back (itm_format), the note-value table and the conversions
// between ticks, milliseconds and samples.
//
// itm_parse reads text from patcher files and messages: every field is read
// by hand (no locale, no overflow), arithmetic is done in double, and a
// result that is not finite or beyond 2^53 is refused.
#include "params/itm.h"

#include "params/itm_internal.h"

#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/quickmap.h"
#include "kernel/symbol.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

using kiv::itm::to_long;

// Ticks per quarter note of the ms and ticks conversions: fixed, whatever
// the resolution.
constexpr double kFixedResolution = 480;

// A field of a clock or bars.beats.units symbol beyond this is refused.
constexpr double kFieldMax = 2147483648.0;  // 2^31

// Results beyond this many ms or ticks are refused: past it doubles no
// longer hold every whole number, and a time so far away is no input.
constexpr double kResultMax = 9007199254740992.0;  // 2^53

struct NoteValue {
    const char *name;
    intptr_t ticks;  // at 480 a quarter note
};

// There is no 64nt nor 128nt, and 128nd is 22 ticks (22.5 would not be
// whole).
constexpr NoteValue kNoteValues[] = {
    {"1nd", 2880}, {"1n", 1920},  {"2nd", 1440},  {"1nt", 1280}, {"2n", 960},
    {"4nd", 720},  {"2nt", 640},  {"4n", 480},    {"8nd", 360},  {"4nt", 320},
    {"8n", 240},   {"16nd", 180}, {"8nt", 160},   {"16n", 120},  {"32nd", 90},
    {"16nt", 80},  {"32n", 60},   {"64nd", 45},   {"32nt", 40},  {"64n", 30},
    {"128nd", 22}, {"128n", 15},
};

_quickmap *s_notevalues = nullptr;

symbol *S(const char *text)
{
    return gensym(text);
}

enum class Kind { note, clock, bbu };

symbol *kind_unit(Kind k)
{
    switch (k) {
    case Kind::note:
        return S("notevalues");
    case Kind::clock:
        return S("hh:mm:ss");
    case Kind::bbu:
        break;
    }
    return S("bbu");
}

// What a reading gives before the outputs are written.
struct Reading {
    double ticks = 0;
    double ms = 0;
    symbol *unit = nullptr;
    itm_bbu bbu{};
    bool bbuflag = false;
};

// Reads up to n signed whole fields, field i + 1 following the separator
// seps[i], as sscanf would read "%ld<sep>%ld...": a field or separator
// that is not there ends the reading, and the fields after it stay 0.
// False when a field is beyond 2^31.
bool scan_fields(const char *p, const char *seps, int n, double *out)
{
    for (int i = 0; i < n; i++)
        out[i] = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            if (*p != seps[i - 1])
                break;
            p++;
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            p++;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (*p < '0' || *p > '9')
            break;
        double v = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            v = v * 10 + (*p - '0');
            if (v > kFieldMax)
                return false;
        }
        out[i] = negative ? -v : v;
    }
    return true;
}

double tempo_of(itm *x)
{
    return itm_gettempo(x);
}

double ms_of_ticks(itm *x, double ticks)
{
    return ticks / kFixedResolution * 60000.0 / tempo_of(x);
}

double ticks_of_ms(itm *x, double ms)
{
    return ms * tempo_of(x) / 60000.0 * kFixedResolution;
}

void read_bbu(itm *x, long flags, double bars, double beats, double units, Reading &r)
{
    r.bbu = itm_bbu{to_long(bars), to_long(beats), to_long(units)};
    r.bbuflag = true;
    itm_barbeatunitstoticks(x, r.bbu.bars, r.bbu.beats, &r.ticks, (flags & tf_position) ? 1 : 0,
                            static_cast<double>(r.bbu.units));
}

// A symbol: a note value, a clock time or bars.beats.units. False when it
// is none of them or a field is too large.
bool read_symbol(itm *x, symbol *s, long flags, Reading &r, Kind &kind)
{
    const char *text = s && s->name ? s->name : "";
    if (std::strchr(text, 'n')) {
        kind = Kind::note;
        double ticks = 0;
        r.ticks = kiv::itm::notevalue_ticks(s, &ticks)
                      ? itm_getresolution() / kFixedResolution * ticks
                      : 0;
        return true;
    }
    if (std::strchr(text, ':')) {
        double f[4];
        if (!scan_fields(text, "::.", 4, f))
            return false;
        kind = Kind::clock;
        r.ms = f[0] * 3600000.0 + f[1] * 60000.0 + f[2] * 1000.0 + f[3];
        return true;
    }
    if (std::strchr(text, '.')) {
        double f[3];
        if (!scan_fields(text, "..", 3, f))
            return false;
        kind = Kind::bbu;
        read_bbu(x, flags, f[0], f[1], f[2], r);
        return true;
    }
    return false;
}

// Places a read symbol by the option bits and an explicit unit (or null):
// only the outputs the case gives are set.
void place_symbol(itm *x, long flags, Kind kind, symbol *unit, const Reading &in, Reading &r)
{
    r.bbu = in.bbu;
    r.bbuflag = in.bbuflag;
    const bool clock = kind == Kind::clock;
    if (flags & tf_clockonly) {
        r.ms = clock ? in.ms : ms_of_ticks(x, in.ticks);
        r.unit = clock ? S("hh:mm:ss") : S("ms");
    } else if (flags & tf_musicalonly) {
        r.ticks = clock ? ticks_of_ms(x, in.ms) : in.ticks;
        r.unit = clock ? S("ticks") : kind_unit(kind);
    } else if (unit && itm_isunitfixed(unit)) {
        r.ms = clock ? in.ms : ms_of_ticks(x, in.ticks);
        r.unit = unit;
    } else {
        if (clock) {
            r.ms = in.ms;
            r.ticks = ticks_of_ms(x, in.ms);
        } else {
            r.ticks = in.ticks;
        }
        r.unit = unit ? unit : kind_unit(kind);
    }
}

bool parse_symbol(itm *x, symbol *s, long flags, symbol *unit, Reading &r)
{
    Reading in;
    Kind kind = Kind::note;
    if (!read_symbol(x, s, flags, in, kind))
        return false;
    place_symbol(x, flags, kind, unit, in, r);
    return true;
}

bool is_number(const atom *a)
{
    return a->type == A_LONG || a->type == A_FLOAT;
}

double number_of(const atom *a)
{
    return a->type == A_LONG ? static_cast<double>(a->value.integer) : a->value.real;
}

// A number v followed by the unit.
void parse_number_unit(itm *x, long flags, double v, symbol *unit, Reading &r)
{
    const bool musical = flags & tf_musicalonly;
    const bool clockonly = !musical && (flags & tf_clockonly);
    const double rate = itm_getsr(x);
    if (unit == S("ms")) {
        if (musical) {
            r.ticks = ticks_of_ms(x, v);
            r.unit = S("ticks");
        } else {
            r.ms = v;
            r.unit = S("ms");
        }
    } else if (unit == S("hz") || unit == S("samples")) {
        const bool hz = unit == S("hz");
        const double ms = hz ? (v == 0 ? 0 : 1000.0 / v) : v / (rate * 0.001);
        if (musical) {
            r.ticks = ticks_of_ms(x, ms);
            r.unit = S("ticks");
        } else {
            r.ms = ms;
            r.unit = unit;
        }
    } else if (unit == S("ticks")) {
        if (clockonly) {
            r.ms = ms_of_ticks(x, v);
            r.unit = S("ms");
        } else {
            r.ticks = v;
            r.unit = S("ticks");
        }
    } else if (clockonly) {
        // "hh:mm:ss" and the musical units: a bare number is no clock time.
        r.unit = S("ms");
    } else {
        if (musical)
            r.ticks = v;
        r.unit = unit;
    }
}

// Whole numbers: clock fields (right-aligned) or bars.beats.units
// (right-aligned). False when one is not finite.
bool parse_list(itm *x, long ac, const atom *av, long flags, symbol *unit, Reading &r)
{
    double v[4] = {0, 0, 0, 0};
    const long n = ac < 4 ? ac : 4;
    for (long i = 0; i < ac; i++) {
        const double d = is_number(av + i) ? number_of(av + i) : 0;
        if (!std::isfinite(d))
            return false;
        if (i < n)
            v[i] = std::trunc(d);
    }
    if ((flags & tf_clockonly) || (unit && itm_isunitfixed(unit))) {
        double h = 0, m = 0, s = 0, ms = 0;
        switch (n) {
        case 4:
            h = v[0], m = v[1], s = v[2], ms = v[3];
            break;
        case 3:
            h = v[0], m = v[1], s = v[2];
            break;
        case 2:
            m = v[0], s = v[1];
            break;
        default:
            s = v[0];
            break;
        }
        r.ms = h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms;
        r.unit = unit && itm_isunitfixed(unit) ? unit : S("hh:mm:ss");
        return true;
    }
    if (n >= 3)
        read_bbu(x, flags, v[0], v[1], v[2], r);
    else if (n == 2)
        read_bbu(x, flags, 0, v[0], v[1], r);
    else
        read_bbu(x, flags, 0, 0, v[0], r);
    r.unit = unit ? unit : S("bars.beats.units");
    return true;
}

// The reading by the count and kind of the atoms; false when refused.
bool parse_atoms(itm *x, long ac, atom *av, long flags, Reading &r)
{
    if (ac == 1) {
        if (av->type == A_SYM)
            return parse_symbol(x, av->value.sym, flags, nullptr, r);
        if (!is_number(av) || !std::isfinite(number_of(av)))
            return false;
        if (flags & tf_musicalonly) {
            r.ticks = number_of(av);
            r.unit = S("ticks");
        } else {
            r.ms = number_of(av);
            r.unit = S("ms");
        }
        return true;
    }
    const atom *last = av + ac - 1;
    if (last->type == A_SYM && itm_validunit(last->value.sym)) {
        symbol *unit = last->value.sym;
        if (av->type == A_SYM) {
            // An unreadable value before a unit reads as 0 in that unit.
            if (!parse_symbol(x, av->value.sym, flags, unit, r)) {
                r = Reading{};
                r.unit = unit;
            }
            return true;
        }
        if (ac > 2)
            return parse_list(x, ac - 1, av, flags, unit, r);
        if (!is_number(av) || !std::isfinite(number_of(av)))
            return false;
        parse_number_unit(x, flags, number_of(av), unit, r);
        return true;
    }
    return parse_list(x, ac, av, flags, nullptr, r);
}

bool in_range(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kResultMax;
}

double finite_or_zero(double v)
{
    return std::isfinite(v) ? v : 0;
}

} // namespace

namespace kiv::itm {

void notevalues_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        _quickmap *map = quickmap_new();
        if (!map)
            return;
        for (const NoteValue &v : kNoteValues)
            quickmap_add(map, S(v.name), reinterpret_cast<void *>(v.ticks));
        quickmap_readonly(map, 1);
        s_notevalues = map;
    });
}

bool notevalue_ticks(symbol *name, double *ticks)
{
    notevalues_init();
    void *out = nullptr;
    if (!s_notevalues || quickmap_lookup_key1(s_notevalues, name, &out) != 0)
        return false;
    *ticks = static_cast<double>(reinterpret_cast<intptr_t>(out));
    return true;
}

symbol *notevalue_name(double ticks)
{
    notevalues_init();
    // Every table value is a whole number of at most 2880 ticks.
    if (!s_notevalues || !(ticks >= 1 && ticks <= 2880))
        return nullptr;
    void *out = nullptr;
    const auto key = static_cast<intptr_t>(std::trunc(ticks));
    if (quickmap_lookup_key2(s_notevalues, reinterpret_cast<void *>(key), &out) != 0)
        return nullptr;
    return static_cast<symbol *>(out);
}

} // namespace kiv::itm

long itm_validunit(symbol *unit)
{
    if (!unit)
        return 0;
    for (const char *name : {"ticks", "bars.beats.units", "bbu", "notevalues", "ms", "hh:mm:ss",
                             "hz", "samples"})
        if (unit == S(name))
            return 1;
    return 0;
}

long itm_isunitfixed(symbol *unit)
{
    return unit && (unit == S("ms") || unit == S("hz") || unit == S("hh:mm:ss") ||
                    unit == S("samples"));
}

kiv_err itm_parse(itm *x, long ac, atom *av, long flags, double *ticks, double *ms,
                  symbol **unit, itm_bbu *bbu, char *bbuflag)
{
    if (ticks)
        *ticks = 0;
    if (ms)
        *ms = 0;
    if (unit)
        *unit = nullptr;
    if (bbu)
        *bbu = itm_bbu{};
    if (bbuflag)
        *bbuflag = 0;
    if (ac <= 0 || !av)
        return KIV_ERR_GENERIC;
    Reading r;
    if (!parse_atoms(x, ac, av, flags, r) || !in_range(r.ticks) || !in_range(r.ms))
        return KIV_ERR_GENERIC;
    if (flags & tf_nonnegative) {
        r.ticks = r.ticks < 0 ? 0 : r.ticks;
        r.ms = r.ms < 0 ? 0 : r.ms;
    }
    // -0 reads as 0: no caller tells them apart, and the written form would.
    if (ticks)
        *ticks = r.ticks + 0.0;
    if (ms)
        *ms = r.ms + 0.0;
    if (unit)
        *unit = r.unit;
    if (bbu)
        *bbu = r.bbu;
    if (bbuflag)
        *bbuflag = r.bbuflag ? 1 : 0;
    return KIV_ERR_NONE;
}

kiv_err itm_format(itm *x, long flags, symbol *unit, long *ac, atom **av, double ms, double ticks)
{
    if (!unit)
        return KIV_ERR_INVALID_PTR;
    const bool clock = unit == S("hh:mm:ss");
    const bool bbu = unit == S("bars.beats.units") || unit == S("bbu");
    const bool nounit = flags & tf_nounit;
    const long n = (clock ? 5 : bbu ? 4 : 2) - (nounit ? 1 : 0);
    char alloc = 0;
    if (const kiv_err err = atom_alloc_array(n, ac, av, &alloc))
        return err;
    atom *a = *av;
    ms = finite_or_zero(ms);
    ticks = finite_or_zero(ticks);
    if (clock) {
        const double h = std::trunc(ms / 3600000.0);
        double rest = ms - h * 3600000.0;
        const double m = std::trunc(rest / 60000.0);
        rest -= m * 60000.0;
        const double s = std::trunc(rest / 1000.0);
        rest -= s * 1000.0;
        atom_setlong(a, to_long(h));
        atom_setlong(a + 1, to_long(m));
        atom_setlong(a + 2, to_long(s));
        atom_setlong(a + 3, to_long(std::trunc(rest)));
    } else if (bbu) {
        long bars = 0, beats = 0;
        double units = 0;
        itm_tickstobarbeatunits(x, &bars, &beats, &units, (flags & tf_position) ? 1 : 0, ticks);
        atom_setlong(a, bars);
        atom_setlong(a + 1, beats);
        atom_setlong(a + 2, to_long(std::trunc(units)));
    } else if (unit == S("ms")) {
        atom_setfloat(a, ms);
    } else if (unit == S("ticks")) {
        atom_setfloat(a, ticks);
    } else if (unit == S("hz")) {
        // 0 ms has no frequency; 0 keeps the value one a patcher file holds.
        atom_setfloat(a, ms == 0 ? 0 : finite_or_zero(1000.0 / ms));
    } else if (unit == S("samples")) {
        atom_setfloat(a, finite_or_zero(itm_getsr(x) * ms * 0.001));
    } else if (unit == S("notevalues")) {
        if (symbol *name = kiv::itm::notevalue_name(ticks))
            atom_setsym(a, name);
        else
            atom_setfloat(a, 0);
    }
    if (!nounit)
        atom_setsym(a + n - 1, unit);
    return KIV_ERR_NONE;
}

double itm_mstoticks(itm *x, double ms)
{
    return tempo_of(x) / 60000.0 * ms * kFixedResolution;
}

double itm_tickstoms(itm *x, double ticks)
{
    return ticks / kFixedResolution * (60000.0 / tempo_of(x));
}

double itm_sampstoms(itm *x, double samples)
{
    return samples / (itm_getsr(x) * 0.001);
}

double itm_mstosamps(itm *x, double ms)
{
    return itm_getsr(x) * ms * 0.001;
}

double itm_tickstosamps(itm *x, double ticks)
{
    if (ticks == 0)
        return 0;
    const double ticksperms = tempo_of(x) * itm_getresolution() / 60000.0;
    return std::trunc(itm_getsr(x)) * (ticks / ticksperms / 1000.0);
}
