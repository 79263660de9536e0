// The shared colour swatches and their file.
#include "controls/swatches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/dictionary.h"
#include "files/prefsfolder.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

namespace {

// Keeps one process-wide table of swatch colours that starts from built-in values, is overlaid by
// a file and is written back when marked changed. Reading runs from swatches_init through
// swatches_read and swatches_apply to entry_colour, where a bad entry is skipped without
// disturbing the others. Getting or setting a swatch triggers that first read, so the file's
// colours are in place before one is used or replaced. Applying a file does not mark the table
// changed; only swatches_set and swatches_setchanged do, and swatches_shutdown writes nothing
// without the mark.
constexpr const char *kFileName = "swatches.kivswatches";
// The name older versions wrote; read only when the new file cannot be.
constexpr const char *kOldFileName = "swatches.kivpref";

// The built-in swatches, 8 a row, as 0xRRGGBB.
constexpr uint32_t kBuiltIn[SWATCHES_COUNT] = {
    0x000000, 0xFFFFFF, 0xDBDBDB, 0xD3D3D3, 0xB1B1B1, 0x898989, 0x5C5C5C, 0x424242,
    0xCF5F5F, 0xD35D8A, 0x97477C, 0xDF40B7, 0xED5CDD, 0xC154D7, 0x251360, 0x9D8DD3,
    0x671CB3, 0x522F74, 0x15406E, 0x156E69, 0x80B7C3, 0x0CE9E9, 0x3DA4B5, 0xADD1D1,
    0x88BF88, 0x8BD997, 0x51B552, 0x7AB551, 0xACD192, 0xC3D192, 0xD5DB8A, 0xEAEFAB,
    0xD7BD6E, 0x805C43, 0x6A3D1C, 0x685C0B, 0x781D8B, 0x644760, 0x956788, 0x836F7D,
    0x6B6F85, 0x6B8585, 0x5F705A, 0x24401C, 0x7E6C81, 0xED95FF, 0x5A5685, 0xF1E968,
    0xFF569E, 0x361120, 0x314819, 0x362211, 0xF5707A, 0x47EBA3, 0xD3BCD5, 0xBD2FC1,
};

// The colours have no initial value here, so builtin() must fill them before use. The read flag
// records that reading was attempted, not that it succeeded.
struct Swatches {
    _jrgba colour[SWATCHES_COUNT];
    bool changed = false;
    bool read = false;
};

// Each channel is byte/255 rounded to six decimals, as the swatches were
// always given; two of them have colours of their own that no byte gives.
double channel(uint32_t rgb, int shift)
{
    // For 0xDBDBDB and shift 16 the byte is 219, and 219 / 255 gives 0.858824.
    return std::round(double((rgb >> shift) & 0xFF) / 255.0 * 1e6) / 1e6;
}

// Clears both flags too, so after a reset the next swatches_get reads the file again.
void builtin(Swatches &s)
{
    for (int i = 0; i < SWATCHES_COUNT; i++)
        s.colour[i] = {channel(kBuiltIn[i], 16), channel(kBuiltIn[i], 8), channel(kBuiltIn[i], 0),
                       1.0};
    // Must follow the loop, which has just given swatch 52 a red of 0.960784 from its byte 0xF5.
    s.colour[52] = {0.96, 0.44, 0.48, 1.0};
    s.colour[53] = {0.28, 0.92, 0.64, 1.0};
    s.changed = false;
    s.read = false;
}

Swatches &swatches()
{
    static Swatches s = [] {
        Swatches made;
        builtin(made);
        return made;
    }();
    return s;
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// A number of the file, or false for anything else (NaN included).
bool number(const atom &a, double &out)
{
    // Integers count as numbers, so a file may hold 1 as well as 1.0.
    const long type = atom_gettype(&a);
    if (type != A_LONG && type != A_FLOAT)
        return false;
    out = atom_getfloat(&a);
    return !std::isnan(out);
}

bool is_dictionary(object *o)
{
    return o && object_classname(o) == gensym("dictionary");
}

// The colour of one entry of the file, when it has four numbers.
bool entry_colour(const atom &entry, _jrgba &out)
{
    if (atom_gettype(&entry) != A_OBJ || !is_dictionary(static_cast<object *>(atom_getobj(&entry))))
        return false;
    auto *d = static_cast<_dictionary *>(atom_getobj(&entry));
    atom_long count = 0;
    atom *values = nullptr;
    if (dictionary_getatoms(d, gensym("color"), &count, &values) != 0 || count < 4 || !values)
        return false;
    // Gathered first, so out is untouched unless all four values pass. Values after the fourth are
    // ignored, and infinities end up as 0 or 1 in the clamp.
    double v[4];
    for (int i = 0; i < 4; i++)
        if (!number(values[i], v[i]))
            return false;
    out = {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3])};
    return true;
}

} // namespace

extern "C" {

long swatches_apply(_dictionary *d)
{
    if (!is_dictionary(reinterpret_cast<object *>(d)))
        return -1;
    // The array is not used afterwards; the call only makes sure that the key holds one.
    object *array = nullptr;
    if (dictionary_getatomarray(d, gensym("swatches"), &array) != 0)
        return -1;
    atom_long count = 0;
    atom *entries = nullptr;
    if (dictionary_getatoms(d, gensym("swatches"), &count, &entries) != 0 || count <= 0 ||
        !entries)
        return -1;
    Swatches &s = swatches();
    // An entry's position is its swatch number. Three entries change at most swatches 0 to 2,
    // sixty use the first 56, and a skipped entry does not shift those after it. The result is 0
    // even if every entry was skipped.
    const atom_long used = std::min<atom_long>(count, SWATCHES_COUNT);
    for (atom_long i = 0; i < used; i++) {
        _jrgba c;
        if (entry_colour(entries[i], c))
            s.colour[i] = c;
    }
    return 0;
}

long swatches_read(const char *filename, pathid path)
{
    if (!filename)
        return -1;
    _dictionary *d = nullptr;
    if (dictionary_read(filename, short(path), &d) != 0 || !d) {
        if (d)
            object_free(d);
        return -1;
    }
    const long result = swatches_apply(d);
    // The colours were copied by value, so the dictionary is no longer needed whatever the result.
    object_free(d);
    return result;
}

void swatches_init(void)
{
    Swatches &s = swatches();
    if (s.read)
        return;
    // Set before trying, so that a missing file is not looked for again at each swatches_get.
    s.read = true;
    pathid folder = 0;
    if (preferences_path(nullptr, 0, &folder) != 0)
        return;
    if (swatches_read(kFileName, folder) != 0)
        swatches_read(kOldFileName, folder);
}

long swatches_write(const char *filename, pathid path)
{
    if (!filename)
        return -1;
    _dictionary *d = dictionary_new();
    if (!d)
        return -1;
    const Swatches &s = swatches();
    atom entries[SWATCHES_COUNT];
    int made = 0;
    // Declared outside the loop because it also tells the clean-up below how many entries exist.
    for (; made < SWATCHES_COUNT; made++) {
        _dictionary *entry = dictionary_new();
        if (!entry)
            break;
        const _jrgba &c = s.colour[made];
        atom v[4];
        atom_setfloat(v + 0, c.red);
        atom_setfloat(v + 1, c.green);
        atom_setfloat(v + 2, c.blue);
        atom_setfloat(v + 3, c.alpha);
        dictionary_appendatoms(entry, gensym("color"), 4, v);
        atom_setobj(entries + made, entry);
    }
    // Until the append succeeds the entries belong to this function, and the else branch frees
    // each one made. Afterwards they go with d.
    long result = -1;
    // A partial list would lose swatches on the next read; write all or none.
    if (made == SWATCHES_COUNT &&
        dictionary_appendatoms(d, gensym("swatches"), SWATCHES_COUNT, entries) == 0)
        result = dictionary_write(d, filename, short(path));
    else
        for (int i = 0; i < made; i++)
            object_free(atom_getobj(entries + i));
    object_free(d);
    return result;
}

long swatches_shutdown(void)
{
    Swatches &s = swatches();
    if (!s.changed)
        return 0;
    pathid folder = 0;
    if (const short err = preferences_path(nullptr, 1, &folder))
        return err;
    const long result = swatches_write(kFileName, folder);
    // A failed write keeps the mark, so a later call tries again.
    if (result == 0)
        s.changed = false;
    return result;
}

_jrgba swatches_get(long i)
{
    swatches_init();
    if (i < 0 || i >= SWATCHES_COUNT)
        return {0, 0, 0, 1};
    return swatches().colour[i];
}

void swatches_set(long i, _jrgba c)
{
    if (i < 0 || i >= SWATCHES_COUNT)
        return;
    // Must come before the store: a first read happening later would overwrite the new colour with
    // the file's.
    swatches_init();
    Swatches &s = swatches();
    s.colour[i] = {clamp01(c.red), clamp01(c.green), clamp01(c.blue), clamp01(c.alpha)};
    s.changed = true;
}

void swatches_setchanged(long changed)
{
    swatches().changed = changed != 0;
}

long swatches_getchanged(void)
{
    return swatches().changed ? 1 : 0;
}

void swatches_reset(void)
{
    builtin(swatches());
}

} // extern "C"
