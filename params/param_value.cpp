// Parameter values: the exponent curve between linear and real values,
// steps, and the value texts of every unit style in both directions.
#include "params/param_value.h"

#include "data/atomarray.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <mutex>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The readers' patterns, as the texts users type have always been read:
// a number (or "-INF") and an optional unit; a note name or number and an
// optional octave.
constexpr const char *kValuePattern =
    "([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)";
constexpr const char *kNotePattern = "([0-9]*[A-G,a-g]?#?) *([\\+|-]?\\d|)";

// Longest unit text the value reader looks at.
constexpr size_t kUnitMax = 3;

const char *const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                    "F#", "G", "G#", "A", "A#", "B"};

// Both stay null until param_value_init has run, and also when the objects cannot be made;
// first_match_groups then reports no match.
object *s_value_re = nullptr;
object *s_note_re = nullptr;

symbol *S(const char *text)
{
    return gensym(text);
}

struct Range {
    double lo;
    double hi;
};

Range range_of(const param_object *x)
{
    // An Enum's values are item indices: three items give 0 to 2, and an empty list gives 0 to 0.
    // parameter_mmin and parameter_mmax are not used for it.
    if (x->parameter_type == PARAM_TYPE_ENUM)
        return {0, x->enum_count > 0 ? double(x->enum_count - 1) : 0};
    return {x->parameter_mmin, x->parameter_mmax};
}

// NaN reads as the low end, so no conversion hands NaN on.
double clip(double v, Range r)
{
    if (std::isnan(v) || v < r.lo)
        return r.lo;
    return v > r.hi ? r.hi : v;
}

// An exponent that is not a positive finite number would divide by zero
// or give NaN: it counts as the straight line.
double exponent_of(const param_object *x)
{
    double e = x->parameter_exponent;
    return std::isfinite(e) && e > 0 ? e : 1.0;
}

// Half away from zero, as the value texts and Int values have always
// rounded.
double round_half_away(double v)
{
    // 2.5 becomes 3 and -2.5 becomes -3.
    return std::trunc(v < 0 ? v - 0.5 : v + 0.5);
}

// A double as a long without undefined behaviour for what does not fit.
long to_long(double v)
{
    if (std::isnan(v))
        return 0;
    // The test has to include equality: where long has 64 bits, double(LONG_MAX) rounds up to 2 to
    // the power 63, which no longer fits and must not reach the cast.
    if (v >= double(LONG_MAX))
        return LONG_MAX;
    if (v <= double(LONG_MIN))
        return LONG_MIN;
    return long(v);
}

// The one curve behind both directions; the inverse uses the reciprocal exponent. In 0 to 100 with
// exponent 2, linear 50 is ratio 0.5 and gives real 25, and real 25 gives back the ratio 0.5 and
// so 50.
double curve(const param_object *x, double v, bool inverse)
{
    Range r = range_of(x);
    // Clipping comes first so that the ratio lies between 0 and 1; a negative ratio raised to a
    // broken exponent would be NaN.
    v = clip(v, r);
    double e = exponent_of(x);
    double width = r.hi - r.lo;
    if (e == 1.0)
        return v;
    // A range without width would divide by zero below.
    if (!(width > 0))
        return r.lo;
    double ratio = (v - r.lo) / width;
    return r.lo + std::pow(ratio, inverse ? 1.0 / e : e) * width;
}

void copy_text(char *buffer, long size, const char *text)
{
    if (buffer && size > 0)
        strncpy_zero(buffer, text, size);
}

// ----------------------------------------------------------- value texts

// Three precisions chosen by the size of v before any rounding, and the
// thousand form above them ("9.996" is "10.00 ms", not "10.0 ms").
void scaled_text(char *buffer, long size, double v, const char *unit, const char *kilo)
{
    // 750 gives "750 ms", 1500 gives "1.50 s" and 12000 gives "12.0 s". As the form is chosen
    // before rounding, 999.6 still reads "1000 ms".
    if (v < 10)
        snprintf_zero(buffer, size, "%.2f %s", v, unit);
    else if (v < 100)
        snprintf_zero(buffer, size, "%.1f %s", v, unit);
    else if (v < 1000)
        snprintf_zero(buffer, size, "%.0f %s", v, unit);
    else if (v < 10000)
        snprintf_zero(buffer, size, "%.2f %s", v / 1000, kilo);
    else
        snprintf_zero(buffer, size, "%.1f %s", v / 1000, kilo);
}

// The styles that need no record beyond the type. false for Blob and File
// in the Native style, which have no text.
bool style_text(const param_object *x, long style, char *buffer, long size, double v)
{
    bool is_int = x->parameter_type == PARAM_TYPE_INT;
    switch (style) {
    case PARAM_UNIT_INT:
        snprintf_zero(buffer, size, "%ld", to_long(round_half_away(v)));
        return true;
    case PARAM_UNIT_FLOAT:
        snprintf_zero(buffer, size, "%.2f", v);
        return true;
    case PARAM_UNIT_MS:
        scaled_text(buffer, size, v, "ms", "s");
        return true;
    case PARAM_UNIT_HZ:
        scaled_text(buffer, size, v, "Hz", "kHz");
        return true;
    case PARAM_UNIT_DB:
        // One decimal is shown only between -10 and 10. From -70 down the text is "-inf dB", while
        // -69.6 is still above that and reads "-70 dB".
        if (std::fabs(v) < 10)
            snprintf_zero(buffer, size, "%.1f dB", v);
        else if (v > -70)
            snprintf_zero(buffer, size, "%.0f dB", v);
        else
            copy_text(buffer, size, "-inf dB");
        return true;
    case PARAM_UNIT_PERCENT:
        // An Int percentage is cut, not rounded: 49.9 reads "49 %".
        if (is_int)
            snprintf_zero(buffer, size, "%ld %%", to_long(std::trunc(v)));
        else if (std::fabs(v) < 10)
            snprintf_zero(buffer, size, "%.2f %%", v);
        else if (std::fabs(v) < 100)
            snprintf_zero(buffer, size, "%.1f %%", v);
        else
            snprintf_zero(buffer, size, "%.0f %%", v);
        return true;
    case PARAM_UNIT_PAN: {
        // The rounded size decides first, so anything that rounds to nothing, such as -0.4, reads
        // "C" and not "0L". -12.6 gives "13L" and 12.6 gives "13R".
        long n = to_long(std::trunc(std::fabs(v) + 0.5));
        if (n == 0)
            copy_text(buffer, size, "C");
        else if (v < 0)
            snprintf_zero(buffer, size, "%ldL", n);
        else
            snprintf_zero(buffer, size, "%ldR", to_long(std::trunc(v + 0.5)));
        return true;
    }
    case PARAM_UNIT_SEMITONES:
        // Rounds away from zero on each side, with a plus sign above zero: 2.6 gives "+3 st" and
        // -2.6 gives "-3 st".
        if (v < 0)
            snprintf_zero(buffer, size, "%ld st", to_long(std::trunc(v - 0.5)));
        else if (v == 0)
            copy_text(buffer, size, "0 st");
        else
            snprintf_zero(buffer, size, "+%ld st", to_long(std::trunc(v + 0.5)));
        return true;
    case PARAM_UNIT_MIDI:
        param_object_parameter_cnote2str(to_long(round_half_away(v)), buffer, size, 0);
        return true;
    default: // Native, and Custom before its formatter
        if (is_int) {
            snprintf_zero(buffer, size, "%ld", to_long(round_half_away(v)));
            return true;
        }
        if (x->parameter_type == PARAM_TYPE_FLOAT) {
            snprintf_zero(buffer, size, "%.2f", v);
            return true;
        }
        // Only Blob and File get this far. The buffer is left untouched, so the caller must have
        // put something valid in it.
        if (x->owner)
            object_error(x->owner, "error in native unit style resolution");
        return false;
    }
}

// Custom units: the text so far through a "sprintf" object made with the
// units as its format, when that class exists; else the units appended.
void custom_units(const param_object *x, char *buffer, long size, double v)
{
    symbol *units = x->parameter_units;
    object *formatter = nullptr;
    // Kiv has no "sprintf" class of its own: asking for it by name would
    // post "no such object" at every value shown.
    if (class_findbyname(S("box"), S("sprintf"))) {
        atom format;
        atom_setsym(&format, units);
        formatter = static_cast<object *>(object_new_typed(S("box"), S("sprintf"), 1, &format));
    }
    long count = 0;
    atom *slots = nullptr;
    // Asks the formatter for its argument slots, whose atom types say what the format wants. The
    // slot array belongs to this function afterwards and is freed at the end.
    if (formatter)
        object_method(formatter, S("getargs"), &count, &slots);
    if (formatter && count > 0 && slots) {
        // The text so far is taken as a symbol before the buffer is overwritten with the result.
        // Symbol slots receive that text, float slots the real value and integer slots the rounded
        // one, each keeping its type.
        symbol *sofar = gensym(buffer);
        for (long i = 0; i < count; i++) {
            switch (atom_gettype(&slots[i])) {
            case A_SYM:
                atom_setsym(&slots[i], sofar);
                break;
            case A_FLOAT:
                atom_setfloat(&slots[i], v);
                break;
            case A_LONG:
                atom_setlong(&slots[i], to_long(round_half_away(v)));
                break;
            default:
                break;
            }
        }
        std::string out(PARAM_FORMATTER_BUFSIZE, '\0');
        object_method(formatter, S("eval"), out.data(), reinterpret_cast<void *>(count), slots);
        out[PARAM_FORMATTER_BUFSIZE - 1] = '\0';
        copy_text(buffer, size, out.c_str());
    } else {
        // The text is copied out first because buffer is both source and target. "3.00" with the
        // units "foo" becomes "3.00 foo", cut to size if need be.
        std::string text = buffer;
        text += ' ';
        text += units->name;
        copy_text(buffer, size, text.c_str());
    }
    if (slots)
        sysmem_freeptr(slots);
    if (formatter)
        object_free(formatter);
}

// ------------------------------------------------------------ text reader

// The number of a regular-expression group: the group reads as an atom
// when it can ("12", "1.5"), else its text is read in the C locale.
double group_number(const atom *a, bool *found)
{
    *found = true;
    switch (atom_gettype(a)) {
    case A_LONG:
        return double(atom_getlong(a));
    case A_FLOAT:
        return atom_getfloat(a);
    case A_SYM: {
        const char *t = atom_getsym(a)->name;
        if (!std::strcmp(t, "-INF") || !std::strcmp(t, "-inf"))
            return -std::numeric_limits<double>::infinity();
        // std::from_chars takes a leading minus but no plus, so the plus is stepped over.
        if (*t == '+')
            t++;
        double v = 0;
        const char *end = t + std::strlen(t);
        auto [p, ec] = std::from_chars(t, end, v);
        // The whole group has to be a number: "C" or an empty group is reported as not found.
        // param_object_parameter_note2num relies on this to tell note names from note numbers.
        if (p == t || p != end) {
            *found = false;
            return 0;
        }
        if (ec == std::errc::result_out_of_range)
            return *t == '-' ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        return v;
    }
    default:
        *found = false;
        return 0;
    }
}

// The groups of the first match of re in text (owned by *all, which the
// caller frees), or false.
bool first_match_groups(object *re, const char *text, _atomarray **all, long *count,
                        atom **groups)
{
    *all = nullptr;
    if (!re)
        return false;
    // The result array can be set even when this function returns false, so callers free *all
    // whenever it is not null.
    long err = reinterpret_cast<intptr_t>(object_method(re, S("execute"), text, all, nullptr));
    if (err != 0 || !*all)
        return false;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(*all, &n, &av);
    // Entry 1 of the result is taken as the array of the first match's groups; without it there is
    // nothing to read.
    if (n < 2 || atom_gettype(&av[1]) != A_OBJ)
        return false;
    return atomarray_getatoms(static_cast<_atomarray *>(atom_getobj(&av[1])), count, groups) ==
               KIV_ERR_NONE;
}

void parse_value_and_unit(const char *text, double *value, std::string *unit)
{
    *value = 0;
    unit->clear();
    // The pattern spells its units in capitals, so only a copy in capitals can match: "1.5 khz"
    // gives 1.5 and "KHZ". Only ASCII letters are changed, whatever the locale.
    std::string upper = text;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    _atomarray *all = nullptr;
    long count = 0;
    atom *groups = nullptr;
    // Must come before s_value_re is read, as this may be the first text of the run.
    param_value_init();
    if (first_match_groups(s_value_re, upper.c_str(), &all, &count, &groups)) {
        bool found = false;
        if (count > 0) {
            double v = group_number(&groups[0], &found);
            if (found)
                *value = v;
        }
        if (count > 1 && atom_gettype(&groups[1]) == A_SYM)
            *unit = std::string(atom_getsym(&groups[1])->name).substr(0, kUnitMax);
    }
    // The groups live inside this array, so it is freed only after the number and the unit have
    // been copied out.
    if (all)
        object_free(all);
}

} // namespace

extern "C" {

void param_value_init(void)
{
    // Made at the first text read, not at start: a start that reads no
    // value text never maps the regular-expression library.
    static std::once_flag made;
    // Value texts may be read on several threads at once; call_once lets one of them make both
    // objects while the others wait.
    std::call_once(made, [] {
        s_value_re = static_cast<object *>(
            object_new(S("nobox"), S("kivpcre"), kValuePattern, nullptr));
        s_note_re =
            static_cast<object *>(object_new(S("nobox"), S("kivpcre"), kNotePattern, nullptr));
    });
}

double param_object_linear2real(param_object *x, double v)
{
    return x ? curve(x, v, false) : v;
}

double param_object_real2linear(param_object *x, double v)
{
    return x ? curve(x, v, true) : v;
}

double param_object_distance2real(param_object *x, double d)
{
    if (!x)
        return d;
    // The distance is a place along the linear range, from 0 to 1, and the curve is applied
    // afterwards. For an Int of 0 to 10 without a curve, 0.25 is 2.5 and comes back as 3.
    Range r = range_of(x);
    d = clip(d, {0, 1});
    double real = param_object_linear2real(x, r.lo + d * (r.hi - r.lo));
    return x->parameter_type == PARAM_TYPE_FLOAT ? real : round_half_away(real);
}

double param_object_real2distance(param_object *x, double v)
{
    if (!x)
        return v;
    Range r = range_of(x);
    double width = r.hi - r.lo;
    // Without a width every value sits at the start; this also avoids dividing by zero.
    if (!(width > 0))
        return 0;
    return (param_object_real2linear(x, clip(v, r)) - r.lo) / width;
}

// Works on linear values and changes nothing in the record. Blob and File have no range, so v
// comes back as it is.
double param_object_clip_and_step(param_object *x, double v)
{
    if (!x || x->parameter_type == PARAM_TYPE_BLOB || x->parameter_type == PARAM_TYPE_FILE)
        return v;
    Range r = range_of(x);
    v = clip(v, r);
    if (x->parameter_type == PARAM_TYPE_ENUM)
        return v;
    long n = x->parameter_steps;
    // The steps count both ends, so n steps make n - 1 gaps. In 0 to 10 with 5 steps a gap is 2.5:
    // 6 is 2.4 gaps, rounds to 2 and becomes 5, while 6.3 becomes 7.5. With 0 or 1 steps v is only
    // clipped.
    if (n > 1) {
        double step = (r.hi - r.lo) / double(n - 1);
        if (!(step > 0))
            return r.lo;
        v = r.lo + step * round_half_away((v - r.lo) / step);
    }
    return v;
}

double param_object_parameter_do_quilval_set(param_object *x, double v)
{
    if (!x || x->parameter_type == PARAM_TYPE_BLOB || x->parameter_type == PARAM_TYPE_FILE)
        return v;
    v = param_object_clip_and_step(x, v);
    // Rounding follows the steps, so an Int whose steps fall between whole numbers still stores a
    // whole one: 2.5 becomes 3.
    if (x->parameter_type == PARAM_TYPE_INT || x->parameter_type == PARAM_TYPE_ENUM)
        v = round_half_away(v);
    x->parameter_quilval.store(v);
    return v;
}

long param_object_parameter_valuetostring(param_object *x, char *buffer, long size, double v)
{
    if (!x || !buffer || size <= 0)
        return 0;
    // v is linear; every text shows the real value.
    double real = param_object_linear2real(x, v);
    long style = x->parameter_unitstyle;
    if (x->parameter_type == PARAM_TYPE_ENUM) {
        long i = to_long(round_half_away(real));
        const char *item = "";
        // An index outside the list, or a missing list, gives an empty text.
        if (i >= 0 && i < x->enum_count && x->enum_items)
            item = atom_getsym(&x->enum_items[i])->name;
        copy_text(buffer, size, item);
    } else if (!style_text(x, style == PARAM_UNIT_CUSTOM ? long(PARAM_UNIT_NATIVE) : style, buffer,
                           size, real)) {
        return 0;
    }
    // Custom starts from the Native text and wraps the units around it; with no units, or empty
    // ones, the Native text stands alone.
    if (style == PARAM_UNIT_CUSTOM && x->parameter_units && *x->parameter_units->name)
        custom_units(x, buffer, size, real);
    return 0;
}

const char *param_object_parameter_string_get(param_object *x, char **out, double v)
{
    if (out)
        *out = nullptr;
    if (!x || !x->owner)
        return "";
    // Without out the text goes into the record's own buffer, which the next such call overwrites.
    // With out the caller gets fresh memory of PARAM_TEXT_SIZE bytes and has to free it.
    char *buffer = x->text;
    if (out) {
        buffer = static_cast<char *>(sysmem_newptrclear(PARAM_TEXT_SIZE));
        if (!buffer)
            return "";
        *out = buffer;
    }
    // Emptied first, because Blob and File in the Native style write nothing and would otherwise
    // return the text of an earlier call.
    buffer[0] = '\0';
    // An owner's own "valuetostring" takes precedence and is handed the linear value, unconverted.
    if (method m = zgetfn(x->owner, S("valuetostring"))) {
        reinterpret_cast<void *(*)(object *, char *, long, double)>(m)(x->owner, buffer,
                                                                       PARAM_TEXT_SIZE, v);
        // The owner's formatter is given the size, but its result is ended
        // here all the same.
        buffer[PARAM_TEXT_SIZE - 1] = '\0';
    } else {
        param_object_parameter_valuetostring(x, buffer, PARAM_TEXT_SIZE, v);
    }
    return buffer;
}

long param_object_parameter_stringtovalue(param_object *x, double *out, const char *text)
{
    if (!x || !out)
        return 0;
    if (!text)
        text = "";
    // An Enum text must equal an item exactly, capitals included. The result is the index of the
    // first equal item, or -1 when there is none.
    if (x->parameter_type == PARAM_TYPE_ENUM) {
        *out = -1;
        for (long i = 0; i < x->enum_count && x->enum_items; i++)
            if (!std::strcmp(atom_getsym(&x->enum_items[i])->name, text)) {
                *out = double(i);
                break;
            }
        return 0;
    }
    double number = 0;
    std::string unit;
    parse_value_and_unit(text, &number, &unit);
    // Custom texts are read as Native ones: only the leading number counts, and custom units are
    // not undone.
    long style = x->parameter_unitstyle == PARAM_UNIT_CUSTOM ? PARAM_UNIT_NATIVE
                                                             : x->parameter_unitstyle;
    switch (style) {
    case PARAM_UNIT_MIDI:
        *out = double(param_object_parameter_note2num(text));
        break;
    case PARAM_UNIT_NATIVE:
        // An Int text is cut, not rounded: "2.7" gives 2. For Blob and File *out keeps what the
        // caller put there.
        if (x->parameter_type == PARAM_TYPE_INT)
            *out = std::trunc(number);
        else if (x->parameter_type == PARAM_TYPE_FLOAT)
            *out = number;
        else if (x->owner)
            object_error(x->owner, "error in native unit style resolution");
        break;
    case PARAM_UNIT_INT:
        *out = std::trunc(number);
        break;
    case PARAM_UNIT_MS:
        *out = unit == "S" ? number * 1000 : number;
        break;
    case PARAM_UNIT_HZ:
        *out = unit == "KHZ" ? number * 1000 : number;
        break;
    case PARAM_UNIT_PAN:
        // Left is negative: "13L" gives -13, and a fraction is rounded on this side. The sign
        // typed by the user does not matter once L or R is given.
        if (unit == "L")
            *out = -std::trunc(std::fabs(number) + 0.5);
        else if (unit == "R")
            *out = std::fabs(number);
        else
            *out = number;
        break;
    default:
        *out = number;
        break;
    }
    return 0;
}

double param_object_parameter_value_get(param_object *x, const char *text)
{
    // Stays the answer when no reader sets it, such as for a Blob or File parameter.
    double result = 0;
    if (!x)
        return result;
    if (x->owner) {
        // As with the texts, the owner's own reader comes first and replaces the built-in one
        // entirely; it is given an empty text instead of null.
        if (method m = zgetfn(x->owner, S("stringtovalue"))) {
            reinterpret_cast<void *(*)(object *, double *, const char *)>(m)(x->owner, &result,
                                                                            text ? text : "");
            return result;
        }
    }
    param_object_parameter_stringtovalue(x, &result, text);
    return result;
}

void param_object_parameter_cnote2str(long note, char *buffer, long size, long shift)
{
    if (!buffer || size <= 0)
        return;
    if (note < 0) {
        copy_text(buffer, size, "-");
        return;
    }
    if (note > 127) {
        copy_text(buffer, size, "+");
        return;
    }
    // Raises the name by one octave. This follows the range test, so a note of 127 is still named
    // and reaches octave 9, the last one a single digit can show.
    if (shift)
        note += 12;
    // Note 0 is "C-2" and note 60 is "C3". Note 61 gives 5 - 2 = 3 and entry 1, "C#3".
    long octave = note / 12 - 2;
    const char *name = kNoteNames[note % 12];
    if (octave < 0)
        snprintf_zero(buffer, size, "%s%ld", name, octave);
    else
        snprintf_zero(buffer, size, "%s%c", name, char('0' + octave));
}

void param_object_parameter_num2note(long note, char *buffer, long size)
{
    param_object_parameter_cnote2str(note, buffer, size, 0);
}

// The inverse of param_object_parameter_cnote2str for names: "C#3" splits into "C#" and "3", which
// gives 25 + 36 = 61. A null text, or one without a match, gives -1.
long param_object_parameter_note2num(const char *text)
{
    _atomarray *all = nullptr;
    long count = 0;
    atom *groups = nullptr;
    long result = -1;
    param_value_init();
    if (text && first_match_groups(s_note_re, text, &all, &count, &groups) && count > 0) {
        // A name without an octave counts as octave 0, so "C" alone is 24.
        double octave = 0;
        bool found = false;
        if (count > 1) {
            double o = group_number(&groups[1], &found);
            if (found && std::isfinite(o))
                octave = std::trunc(o);
        }
        long base = -1;
        bool is_number = false;
        double number = group_number(&groups[0], &is_number);
        // A group that reads as a number is a note number and skips the name table: "60" gives 60.
        if (atom_gettype(&groups[0]) == A_SYM && !is_number) {
            std::string name = std::string(atom_getsym(&groups[0])->name).substr(0, 2);
            for (char &c : name)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            for (long i = 0; i < 12; i++)
                if (name == kNoteNames[i])
                    base = 24 + i;
        } else if (is_number) {
            base = to_long(number);
        }
        result = to_long(double(base) + 12 * octave);
    }
    if (all)
        object_free(all);
    return result;
}

} // extern "C"
