// The patcher and patcher-view families of the accessors, and the value
// helpers every accessor file shares.
#include <atomic>

#include "data/dictionary.h"
#include "files/prefkeys.h"
#include "files/version.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_accessors_internal.h"

namespace kiv_patcher::access {

// Reads exactly n values of an attribute and converts them to double. The output array is written
// only after both the error and the count have been checked, so a failed call leaves the caller's
// values as they were. The colour, rectangle and pair getters below all rest on this.
kiv_err get_numbers(object *x, symbol *name, long n, double *out)
{
    // The upper bound has to hold before the call below, because n is handed to the getter as the
    // room in a stack array of kMaxValues atoms.
    if (!x || !out || n < 1 || n > kMaxValues)
        return -1;
    atom buf[kMaxValues];
    // This goes in as the room available and comes back as the number of values the getter
    // delivered, so it must be compared with n afterwards.
    long ac = n;
    atom *av = buf;
    const kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    // A getter that ignored the buffer allocated its own.
    const bool own = av && av != buf;
    kiv_err result = err;
    // An error from the getter is passed on unchanged; a success with the wrong count turns into
    // -1. Asking for 4 and getting 3 therefore fails, where copying regardless would read one atom
    // too many.
    if (!err && (ac != n || !av))
        result = -1;
    if (!result)
        for (long i = 0; i < n; i++)
            out[i] = atom_getfloat(av + i);
    // This comes after the copy loop, which still reads the atoms, and also runs when the count
    // was wrong, so a getter's own allocation is not leaked on that path.
    if (own)
        sysmem_freeptr(av);
    return result;
}

// Writes n numbers as one attribute value, each rounded to single precision first. A caller that
// passes 0.1 stores about 0.100000001, so a value read back should not be compared for equality
// with the double that was sent. Small whole numbers come through exactly.
kiv_err set_numbers(object *x, symbol *name, long n, const double *values)
{
    if (!x || !values || n < 1 || n > kMaxValues)
        return -1;
    atom av[kMaxValues];
    for (long i = 0; i < n; i++)
        atom_setfloat(av + i, static_cast<double>(static_cast<float>(values[i])));
    return object_attr_setvalueof(x, name, n, av);
}

kiv_err get_colour(object *x, symbol *name, _jrgba *c)
{
    double v[4];
    // get_numbers sees only the local array, so a null colour has to be turned away here.
    if (!c)
        return -1;
    const kiv_err err = get_numbers(x, name, 4, v);
    // The values are placed by position, in the order set_colour sends them: red, green, blue,
    // alpha. Reordering the fields of _jrgba would silently swap the channels here, while
    // set_colour goes by field name.
    if (!err)
        *c = _jrgba{v[0], v[1], v[2], v[3]};
    return err;
}

kiv_err set_colour(object *x, symbol *name, const _jrgba *c)
{
    if (!c)
        return -1;
    const double v[4] = {c->red, c->green, c->blue, c->alpha};
    return set_numbers(x, name, 4, v);
}

// The four values are x, y, width and height, not two corners: 10 20 300 200 has its right edge at
// 310 and its bottom edge at 220. The rectangle is left untouched on failure.
kiv_err get_rect(object *x, symbol *name, _jrect *r)
{
    double v[4];
    if (!r)
        return -1;
    const kiv_err err = get_numbers(x, name, 4, v);
    if (!err)
        *r = _jrect{v[0], v[1], v[2], v[3]};
    return err;
}

kiv_err set_rect(object *x, symbol *name, const _jrect *r)
{
    if (!r)
        return -1;
    const double v[4] = {r->x, r->y, r->width, r->height};
    return set_numbers(x, name, 4, v);
}

// Reads a two-value attribute. Either pointer may be null when the caller wants one half only, but
// the attribute must still deliver both values, and on an error neither is written.
kiv_err get_two(object *x, symbol *name, double *a, double *b)
{
    double v[2];
    const kiv_err err = get_numbers(x, name, 2, v);
    if (err)
        return err;
    if (a)
        *a = v[0];
    if (b)
        *b = v[1];
    return 0;
}

object *get_obj(object *x, symbol *name)
{
    return static_cast<object *>(object_attr_getobj(x, name));
}

} // namespace kiv_patcher::access

namespace {

using namespace kiv_patcher::access;

// The attribute names, made once.
struct Names {
    symbol *box = gensym("box");
    // Not an attribute name but the key under which jpatcher_get_box_loadsafe looks in the
    // patcher's obex.
    symbol *storedbox = gensym("###box###");
    symbol *noedit = gensym("noedit");
    symbol *collective = gensym("collective");
    symbol *count = gensym("count");
    symbol *locked = gensym("locked");
    symbol *presentation = gensym("presentation");
    symbol *firstobject = gensym("firstobject");
    symbol *lastobject = gensym("lastobject");
    symbol *firstline = gensym("firstline");
    symbol *firstview = gensym("firstview");
    symbol *title = gensym("title");
    symbol *name = gensym("name");
    symbol *filepath = gensym("filepath");
    symbol *filename = gensym("filename");
    symbol *dirty = gensym("dirty");
    symbol *bglocked = gensym("bglocked");
    symbol *locked_bgcolor = gensym("locked_bgcolor");
    symbol *editing_bgcolor = gensym("editing_bgcolor");
    symbol *gridsize = gensym("gridsize");
    symbol *controller = gensym("controller");
    symbol *kivclass = gensym("kivclass");
    symbol *parentclass = gensym("parentclass");
    symbol *rect = gensym("rect");
    symbol *defrect = gensym("defrect");
    symbol *fontname = gensym("fontname");
    symbol *fontsize = gensym("fontsize");
    symbol *fontface = gensym("fontface");
    symbol *imprint = gensym("imprint");
    symbol *fileversion = gensym("fileversion");
    symbol *classnamespace = gensym("classnamespace");
    symbol *jpatcher = gensym("jpatcher");
    // Interning makes this the same symbol as the box field above. That one is used as an
    // attribute name, this one as a value to compare a class namespace with.
    symbol *boxnamespace = gensym("box");
    symbol *empty = gensym("");
    symbol *visible = gensym("visible");
    symbol *zoomfactor = gensym("zoomfactor");
    symbol *nextview = gensym("nextview");
    symbol *patcher = gensym("patcher");
    symbol *topview = gensym("topview");
    // This and the next name are messages, looked up with zgetfn, not attributes.
    symbol *canvastoscreen = gensym("canvastoscreen");
    symbol *screentocanvas = gensym("screentocanvas");
    // The symbol whose thing is taken as the patcher dictionary being loaded.
    symbol *poundPD = gensym("#PD");
    symbol *dictionary = gensym("dictionary");
    symbol *appversion = gensym("appversion");
    symbol *modernui = gensym("modernui");
    symbol *major = gensym("major");
    symbol *minor = gensym("minor");
    symbol *revision = gensym("revision");
    symbol *architecture = gensym("architecture");
    symbol *x86 = gensym("x86");
};

// The symbols are made on the first call, not during static initialisation, and the language
// guarantees that this happens once even if several threads arrive together. Since symbols are
// interned, the code below can compare them by pointer.
const Names &N()
{
    static const Names names;
    return names;
}

// The patcher file version Kiv writes.
constexpr atom_long kCurrentFileVersion = 1;

// One counter for the whole process, advanced by jpatcher_inc_kivsendcontext.
std::atomic<atom_long> s_sendcontext{0};

// What the loader assumes of a file that does not say which version wrote
// it.
constexpr atom_long kFallbackMajor = 5;
constexpr atom_long kFallbackMinor = 0;
constexpr atom_long kFallbackRevision = 0;

// The class name is checked before the cast, so null or an object of another class yields null.
// Callers can pass on whatever a symbol or an entry happens to hold.
_dictionary *as_dictionary(object *o)
{
    return o && object_classname(o) == N().dictionary ? reinterpret_cast<_dictionary *>(o)
                                                      : nullptr;
}

// The patcher dictionary being loaded, or null.
_dictionary *loading_dictionary()
{
    return as_dictionary(static_cast<object *>(N().poundPD->thing));
}

// Gives null alike for a null dictionary, a missing appversion entry and an entry that is not a
// dictionary; callers need only one test.
_dictionary *appversion_of(_dictionary *d)
{
    object *version = nullptr;
    if (!d || dictionary_getdictionary(d, N().appversion, &version) != 0)
        return nullptr;
    return as_dictionary(version);
}

} // namespace

extern "C" {

long jpatcher_is_patcher(object *p)
{
    return p && object_classname(p) == N().jpatcher ? 1 : 0;
}

object *jpatcher_get_box(object *p)
{
    return get_obj(p, N().box);
}

// The box attribute wins when it is set. Only when it is null is the obex asked for a box stored
// there.
object *jpatcher_get_box_loadsafe(object *p)
{
    object *b = jpatcher_get_box(p);
    if (!b && p)
        object_obex_lookup(p, N().storedbox, &b);
    return b;
}

char jpatcher_get_noedit(object *p)
{
    return object_attr_getchar(p, N().noedit);
}

object *jpatcher_get_collective(object *p)
{
    return get_obj(p, N().collective);
}

atom_long jpatcher_get_count(object *p)
{
    return object_attr_getlong(p, N().count);
}

char jpatcher_get_locked(object *p)
{
    return object_attr_getchar(p, N().locked);
}

kiv_err jpatcher_set_locked(object *p, char c)
{
    return object_attr_setchar(p, N().locked, c);
}

char jpatcher_get_presentation(object *p)
{
    return object_attr_getchar(p, N().presentation);
}

kiv_err jpatcher_set_presentation(object *p, char c)
{
    return object_attr_setchar(p, N().presentation, c);
}

object *jpatcher_get_firstobject(object *p)
{
    return get_obj(p, N().firstobject);
}

object *jpatcher_get_lastobject(object *p)
{
    return get_obj(p, N().lastobject);
}

object *jpatcher_get_firstline(object *p)
{
    return get_obj(p, N().firstline);
}

object *jpatcher_get_firstview(object *p)
{
    return get_obj(p, N().firstview);
}

symbol *jpatcher_get_title(object *p)
{
    return object_attr_getsym(p, N().title);
}

kiv_err jpatcher_set_title(object *p, symbol *title)
{
    return object_attr_setsym(p, N().title, title);
}

symbol *jpatcher_get_name(object *p)
{
    return object_attr_getsym(p, N().name);
}

symbol *jpatcher_get_filepath(object *p)
{
    return object_attr_getsym(p, N().filepath);
}

symbol *jpatcher_get_filename(object *p)
{
    return object_attr_getsym(p, N().filename);
}

char jpatcher_get_dirty(object *p)
{
    return object_attr_getchar(p, N().dirty);
}

kiv_err jpatcher_set_dirty(object *p, char c)
{
    return object_attr_setchar(p, N().dirty, c);
}

char jpatcher_get_bglocked(object *p)
{
    return object_attr_getchar(p, N().bglocked);
}

kiv_err jpatcher_get_bgcolor(object *p, _jrgba *color)
{
    // The plain background colour is the locked one; the colour for editing is an attribute of its
    // own, read by jpatcher_get_editing_bgcolor.
    return get_colour(p, N().locked_bgcolor, color);
}

kiv_err jpatcher_set_bgcolor(object *p, const _jrgba *color)
{
    return set_colour(p, N().locked_bgcolor, color);
}

kiv_err jpatcher_get_editing_bgcolor(object *p, _jrgba *color)
{
    return get_colour(p, N().editing_bgcolor, color);
}

kiv_err jpatcher_get_gridsize(object *p, double *x, double *y)
{
    return get_two(p, N().gridsize, x, y);
}

// Both spacings are set together, so changing one means reading the other first. They are rounded
// to single precision on the way.
kiv_err jpatcher_set_gridsize(object *p, double x, double y)
{
    const double v[2] = {x, y};
    return set_numbers(p, N().gridsize, 2, v);
}

object *jpatcher_get_controller(object *p)
{
    return get_obj(p, N().controller);
}

symbol *jpatcher_get_kivclass(object *p)
{
    return object_attr_getsym(p, N().kivclass);
}

symbol *jpatcher_get_parentclass(object *p)
{
    return object_attr_getsym(p, N().parentclass);
}

kiv_err jpatcher_get_rect(object *p, _jrect *r)
{
    return get_rect(p, N().rect, r);
}

kiv_err jpatcher_set_rect(object *p, const _jrect *r)
{
    return set_rect(p, N().rect, r);
}

kiv_err jpatcher_get_defrect(object *p, _jrect *r)
{
    return get_rect(p, N().defrect, r);
}

symbol *jpatcher_get_default_fontname(object *p)
{
    return object_attr_getsym(p, N().fontname);
}

float jpatcher_get_default_fontsize(object *p)
{
    return static_cast<float>(object_attr_getfloat(p, N().fontsize));
}

atom_long jpatcher_get_default_fontface(object *p)
{
    return object_attr_getlong(p, N().fontface);
}

char jpatcher_get_imprint(object *p)
{
    return object_attr_getchar(p, N().imprint);
}

atom_long jpatcher_get_fileversion(object *p)
{
    // Whether a plain char is signed depends on the platform. The cast settles it: a stored byte
    // of 255 reads as -1 everywhere.
    return static_cast<signed char>(object_attr_getchar(p, N().fileversion));
}

atom_long jpatcher_get_currentfileversion(void)
{
    return kCurrentFileVersion;
}

long jpatcher_is_box_namespace(object *p)
{
    if (!p)
        return 0;
    symbol *ns = object_attr_getsym(p, N().classnamespace);
    // A patcher with no namespace, or an empty one, counts as being in the box namespace; any
    // other name answers 0.
    return !ns || ns == N().empty || ns == N().boxnamespace ? 1 : 0;
}

atom_long jpatcher_inc_kivsendcontext(void)
{
    // fetch_add returns the old value, so adding 1 gives the new one: the first call answers 1.
    // Relaxed order is enough for concurrent callers to get different numbers, but it orders no
    // other memory between threads.
    return s_sendcontext.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A null argument means the dictionary being loaded. With nothing loading the answer is 1; a
// dictionary without a usable appversion answers 0; otherwise its modernui entry decides.
atom_long jpatcher_dictionary_modernui(_dictionary *d)
{
    if (!d) {
        d = loading_dictionary();
        if (!d)
            return 1;
    }
    _dictionary *version = appversion_of(d);
    if (!version)
        return 0;
    atom_long modern = 0;
    dictionary_getlong(version, N().modernui, &modern);
    return modern;
}

// Answers the major version recorded in the file being loaded. If nothing is loading, or the file
// records none, it is the running program's own major version, not the 5 that
// jpatcher_fallback_version supplies.
atom_long jpatcher_dictionary_version(void)
{
    atom_long major = 0;
    if (_dictionary *version = appversion_of(loading_dictionary()))
        if (dictionary_getlong(version, N().major, &major) == 0)
            return major;
    // The number this version writes into the files it saves.
    long own = 0;
    kiv_versiontriple(&own, nullptr, nullptr);
    return own;
}

// Builds a new dictionary on each call and keeps no reference to it, so one caller's changes do
// not reach another. It holds 5.0.0 and x86, but no modernui entry. The result is null if the
// dictionary cannot be made.
_dictionary *jpatcher_fallback_version(void)
{
    _dictionary *v = dictionary_new();
    if (!v)
        return nullptr;
    dictionary_appendlong(v, N().major, kFallbackMajor);
    dictionary_appendlong(v, N().minor, kFallbackMinor);
    dictionary_appendlong(v, N().revision, kFallbackRevision);
    dictionary_appendsym(v, N().architecture, N().x86);
    return v;
}

// The pointer stays valid until the same thread calls again, which overwrites the text. Copy it to
// keep it, and do not free it.
const char *systemfontname(void)
{
    // A buffer per thread: the kernel's quoting keeps one for the whole
    // process, which other threads would overwrite under the caller.
    thread_local char quoted[KIV_QUOTESTRING_BUFSIZE];
    quotestring_copy_n(systemfontsym()->name, quoted, 0, sizeof quoted);
    return quoted;
}

symbol *systemfontsym(void)
{
    return preferences_getsystemfontname();
}

// ---------------------------------------------------------------- views

char patcherview_get_presentation(object *pv)
{
    return object_attr_getchar(pv, N().presentation);
}

kiv_err patcherview_set_presentation(object *pv, char c)
{
    return object_attr_setchar(pv, N().presentation, c);
}

char patcherview_get_visible(object *pv)
{
    return object_attr_getchar(pv, N().visible);
}

kiv_err patcherview_set_visible(object *pv, char c)
{
    return object_attr_setchar(pv, N().visible, c);
}

char patcherview_get_locked(object *pv)
{
    return object_attr_getchar(pv, N().locked);
}

kiv_err patcherview_set_locked(object *pv, char c)
{
    return object_attr_setchar(pv, N().locked, c);
}

kiv_err patcherview_get_rect(object *pv, _jrect *r)
{
    return get_rect(pv, N().rect, r);
}

kiv_err patcherview_set_rect(object *pv, const _jrect *r)
{
    return set_rect(pv, N().rect, r);
}

double patcherview_get_zoomfactor(object *pv)
{
    return object_attr_getfloat(pv, N().zoomfactor);
}

kiv_err patcherview_set_zoomfactor(object *pv, double z)
{
    return object_attr_setfloat(pv, N().zoomfactor, z);
}

object *patcherview_get_nextview(object *pv)
{
    return get_obj(pv, N().nextview);
}

object *patcherview_get_patcher(object *pv)
{
    return get_obj(pv, N().patcher);
}

object *patcherview_get_topview(object *pv)
{
    return get_obj(pv, N().topview);
}

// Returns -1 without touching the outputs if the view is null or has no such method. The method
// itself returns nothing, so 0 says only that it was called.
kiv_err patcherview_canvas_to_screen(object *pv, double x, double y, long *sx, long *sy)
{
    method m = pv ? zgetfn(pv, N().canvastoscreen) : nullptr;
    if (!m)
        return -1;
    // The cast must match the method's real parameters exactly. Doubles and integers may travel in
    // different registers, so a call through a wrong type would hand over garbage.
    kiv::fn_cast<void (*)(object *, double, double, long *, long *)>(m)(pv, x, y, sx, sy);
    return 0;
}

// The reverse of patcherview_canvas_to_screen, with the same return values. Screen positions are
// whole numbers and canvas positions are doubles, so the types in the cast below are swapped as
// well.
kiv_err patcherview_screen_to_canvas(object *pv, long sx, long sy, double *x, double *y)
{
    method m = pv ? zgetfn(pv, N().screentocanvas) : nullptr;
    if (!m)
        return -1;
    kiv::fn_cast<void (*)(object *, long, long, double *, double *)>(m)(pv, sx, sy, x, y);
    return 0;
}

} // extern "C"
