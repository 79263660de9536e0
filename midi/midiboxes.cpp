// The fifteen channel and raw input and output box classes, as rows over
// the three cores ("midiout" has its own, midi/midiout.cpp).
#include "midi/midiobjects.h"
#include "midi/midiobjects_internal.h"

#include <climits>

#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

using namespace kiv::midi;
using kiv::as_method;

namespace {

constexpr const char *kPortInlet = " port Message Sets MIDI Input Port/Device";
constexpr const char *kChannelText = " MIDI Channel";
// Length of both the input and the output tables, so the template index K of a channel box runs
// from 0 to 5 on either side.
constexpr long kKindCount = 6;

// --------------------------------------------------------------- input

struct InRow {
    const char *name;
    bool twovalues;     // the binding sends two data bytes
    bool keyrule;       // "polyin", "ctlin": the first number picks the key or controller
    bool velocity;      // "notein": the second outlet always exists
    const char *texts[3];   // main, second, channel outlet
};

// In the order of the bindings (midiin.cpp's kinds).
constexpr InRow kIn[kKindCount] = {
    {"notein", true, false, true, {" Pitch", " Velocity", kChannelText}},
    {"polyin", true, true, false, {" Key Pressure", " Key Number", kChannelText}},
    {"ctlin", true, true, false, {" Controller Value", " Controller Number", kChannelText}},
    {"pgmin", false, false, false, {" Program Change", kChannelText, nullptr}},
    {"touchin", false, false, false, {" After Touch", kChannelText, nullptr}},
    {"bendin", false, false, false, {" Pitch Bend Amount", kChannelText, nullptr}},
};

// Filled by in_init once the class is registered. in_make allocates from it, so the class has to
// be initialised before a box can be made, and a non-null entry also marks the work as done.
kivclass *s_in[kKindCount];

// The creator that getmidiargs calls back with the parsed arguments. That callback has no room for
// a row, so the row is bound at compile time through K, giving one function per class.
template <int K>
void *in_make(long portid, long n1, long n2, long count, long abbrev, long found)
{
    const InRow &row = kIn[K];
    auto *x = reinterpret_cast<midichanin *>(object_alloc(s_in[K]));
    if (!x)
        return nullptr;
    // Without the key rule the first number is the channel, and the second outlet depends on the
    // row alone.
    if (!row.keyrule) {
        stdin_new(x, portid, n1, abbrev, found, row.velocity);
        return x;
    }
    // The key and controller rule: 128 stands for number 0; 0-127 picks
    // that number when given as such; anything else lets every number
    // through, shown on the number outlet.
    long match = -1;
    // The count tells a typed 0 from a missing number, since both arrive as n1 == 0. "ctlin 0"
    // gives count 1 and match 0; a bare "ctlin" gives count 0 and match stays -1.
    if (n1 == 128)
        match = 0;
    else if (n1 >= 0 && n1 <= 127 && (n1 != 0 || count > 0))
        match = n1;
    // Here the second number is the channel. A fixed number needs no outlet to show it, so the
    // second outlet is made only when match is negative.
    stdin_new(x, portid, n2, abbrev, found, match < 0);
    // These two settings must follow stdin_new, which resets match to -1 and numberfirst to 0.
    stdin_setmatch(x, match);
    x->numberfirst = 1;
    return x;
}

template <int K>
void *in_new(symbol *s, long ac, atom *av)
{
    return getmidiargs(in_make<K>, 1, s, ac, av);
}

// Kind 1 asks about an inlet; other kinds are answered as outlets. The outlet texts depend on
// which outlets the box was made with, not just on its row.
void in_assist(midichanin *x, void *, long kind, long index, char *dst)
{
    if (kind == 1) {
        assist_from(dst, &kPortInlet, 1, index);
        return;
    }
    // The kind is checked against the table before it is used as an index; a value outside 0 to 5
    // falls back to the first row.
    const InRow &row = kIn[x->kind >= 0 && x->kind < kKindCount ? x->kind : 0];
    if (index == 0) {
        assist_from(dst, row.texts, 1, 0);
    } else if (index == 1 && row.keyrule) {
        // The outlet right of the main one is the number outlet if there is one, otherwise the
        // channel outlet. "ctlin 7" has a channel outlet but no number outlet, so index 1 takes
        // texts[2].
        assist_from(dst, row.texts, 3, x->secondout || !x->chanout ? 1 : 2);
    } else if (row.texts[2]) {
        // Outlets from the left: main, second (when made), channel.
        long at = index - (x->secondout || row.velocity ? 0 : 1);
        assist_from(dst, row.texts, 3, at);
    } else {
        // One-value rows keep the channel text in second place, so the outlet index selects the
        // text directly.
        assist_from(dst, row.texts, 2, index);
    }
}

// A second call returns at once, so the class is registered a single time. The pointer is stored
// last, after all methods are in place.
template <int K>
void in_init()
{
    if (s_in[K])
        return;
    kivclass *c = class_new(kIn[K].name, as_method(in_new<K>), as_method(stdin_free),
                            long(sizeof(midichanin)), nullptr, A_GIMME, 0);
    stdin_addmethods(c, kIn[K].twovalues);
    class_addmethod(c, as_method(in_assist), "assist", A_CANT, 0);
    // Only row 2, "ctlin", can change its controller later. A negative number lets all controllers
    // through again, but the outlets stay as they were made, so a box created with a fixed number
    // gains no number outlet.
    if (K == 2)
        class_addmethod(c, as_method(stdin_setmatch), "set", A_LONG, 0);
    class_register(gensym("box"), c);
    s_in[K] = c;
}

// ------------------------------------------------------------- raw input

struct RawRow {
    const char *name;
    const char *outlet;
};

constexpr RawRow kRaw[] = {
    {"midiin", " Raw MIDI Messages"},
    {"rtin", " Incoming MIDI Clock Messages"},
    {"sysexin", " System-Exclusive Messages"},
};

kivclass *s_raw[3];

// For the raw boxes the first number is a port number, not a channel. The second number and the
// count have no use here and are dropped.
template <int K>
void *raw_make(long portid, long n1, long, long, long abbrev, long found)
{
    auto *x = reinterpret_cast<midirawin *>(object_alloc(s_raw[K]));
    if (x)
        midiin_setup(x, portid, n1, abbrev, found);
    return x;
}

template <int K>
void *raw_new(symbol *s, long ac, atom *av)
{
    return getmidiargs(raw_make<K>, 1, s, ac, av);
}

template <int K>
void raw_assist(midirawin *, void *, long kind, long index, char *dst)
{
    // assist_from expects an array of texts, so the address of a single pointer is passed as an
    // array of length one.
    if (kind == 1)
        assist_from(dst, &kPortInlet, 1, index);
    else
        assist_from(dst, &kRaw[K].outlet, 1, index);
}

template <int K>
void raw_init()
{
    if (s_raw[K])
        return;
    kivclass *c = class_new(kRaw[K].name, as_method(raw_new<K>), as_method(midiin_free),
                            long(sizeof(midirawin)), nullptr, A_GIMME, 0);
    midiin_addmethods(c);
    class_addmethod(c, as_method(raw_assist<K>), "assist", A_CANT, 0);
    class_register(gensym("box"), c);
    s_raw[K] = c;
}

// -------------------------------------------------------------- output

enum class Held { Zero, Key, Controller, None };

// A row describes the message a box sends and how its typed numbers are shared between channel and
// held data byte.
struct OutRow {
    const char *name;
    // Status byte of the MIDI message with the channel bits clear, such as 0xB0 for a controller
    // change.
    long statuskind;
    // Message length with the status byte counted: 3 with two data bytes, 2 with one.
    long bytecount;
    // Set where the main value is the second data byte on the wire: a controller message carries
    // the controller number first and its value after it.
    bool valuelast;
    // Inlets to the right of the main one. The number of help texts in the row must be one more
    // than this, as out_assist relies on it.
    long extrainlets;
    bool channelsecond;   // the channel is the second number
    Held held;
    bool program;         // "int" sends the value - 1
    const char *texts[3];
};

// The position in this table is the K used by the functions below and becomes the box's kind, so
// moving a row means changing the init functions at the end as well.
constexpr OutRow kOut[kKindCount] = {
    {"noteout", 0x90, 3, false, 2, false, Held::Zero, false,
     {" Pitch", " Velocity (0 for Note-off)", kChannelText}},
    {"polyout", 0xA0, 3, true, 2, true, Held::Key, false,
     {" Key Pressure", " Key Number", kChannelText}},
    {"ctlout", 0xB0, 3, true, 2, true, Held::Controller, false,
     {" Controller Value", " Controller Number", kChannelText}},
    {"pgmout", 0xC0, 2, false, 1, false, Held::None, true, {" Program Change", kChannelText, nullptr}},
    {"touchout", 0xD0, 2, false, 1, false, Held::None, false, {" After Touch", kChannelText, nullptr}},
    {"bendout", 0xE0, 3, true, 1, false, Held::Zero, false,
     {" Pitch Bend Amount", kChannelText, nullptr}},
};

kivclass *s_out[kKindCount];

template <int K>
void *out_make(long portid, long n1, long n2, long count, long abbrev, long found)
{
    const OutRow &row = kOut[K];
    auto *x = reinterpret_cast<midichanout *>(object_alloc(s_out[K]));
    if (!x)
        return nullptr;
    x->kind = K;
    // "ctlout 7 2" has the controller first and the channel second, so n2 is the channel; for
    // "noteout 2" the channel is n1.
    stdout_setup(x, portid, row.channelsecond ? n2 : n1, abbrev, found, row.statuskind,
                 row.valuelast, row.bytecount, row.extrainlets);
    // Only these two rows take a held byte from the arguments. A missing key stays 0, while a
    // missing controller becomes 1; "ctlout 0" still means controller 0, because its count is 1.
    if (row.held == Held::Key)
        stdout_data(x, n1);
    else if (row.held == Held::Controller)
        stdout_data(x, (n1 != 0 || count > 0) ? n1 : 1);
    return x;
}

template <int K>
void *out_new(symbol *s, long ac, atom *av)
{
    return getmidiargs(out_make<K>, 0, s, ac, av);
}

template <int K>
void out_int(midichanout *x, long value)
{
    // Programs count from 1 for users; the lowest long has nothing below it.
    stdout_int(x, kOut[K].program && value > LONG_MIN ? value - 1 : value);
}

// Only inlets have texts; for any other kind dst is left as it was. With two extra inlets three
// texts are valid, with one extra inlet two.
template <int K>
void out_assist(midichanout *, void *, long kind, long index, char *dst)
{
    if (kind == 1)
        assist_from(dst, kOut[K].texts, kOut[K].extrainlets + 1, index);
}

template <int K>
void out_init()
{
    if (s_out[K])
        return;
    kivclass *c = class_new(kOut[K].name, as_method(out_new<K>), as_method(chanout_free),
                            long(sizeof(midichanout)), nullptr, A_GIMME, 0);
    // The flag tells the core whether the class has a second extra inlet; the "int" method is
    // added here per class because of the program offset in out_int.
    stdout_addmethods(c, kOut[K].extrainlets == 2);
    class_addmethod(c, as_method(out_int<K>), "int", A_LONG, 0);
    class_addmethod(c, as_method(out_assist<K>), "assist", A_CANT, 0);
    class_register(gensym("box"), c);
    s_out[K] = c;
}

} // namespace

extern "C" {

// The number in each call below ties the function to its table row, and the compiler does not
// check the pairing. Here row 0 of kIn has to be "notein".
void notein_initclass(void) { in_init<0>(); }
void polyin_initclass(void) { in_init<1>(); }
void ctlin_initclass(void) { in_init<2>(); }
void pgmin_initclass(void) { in_init<3>(); }
void touchin_initclass(void) { in_init<4>(); }
void bendin_initclass(void) { in_init<5>(); }
// Rows of kRaw, numbered from 0 again.
void midiin_initclass(void) { raw_init<0>(); }
void rtin_initclass(void) { raw_init<1>(); }
void sysexin_initclass(void) { raw_init<2>(); }
// Rows of kOut, numbered from 0 again.
void noteout_initclass(void) { out_init<0>(); }
void polyout_initclass(void) { out_init<1>(); }
void ctlout_initclass(void) { out_init<2>(); }
void pgmout_initclass(void) { out_init<3>(); }
void touchout_initclass(void) { out_init<4>(); }
void bendout_initclass(void) { out_init<5>(); }

} // extern "C"
