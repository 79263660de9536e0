// The number boxes.
#include "objects/numbers.h"

#include "kernel/method_cast.h"
#include "objects/objects_internal.h"

#include <atomic>
#include <cmath>
#include <list>

using kiv::as_method;
using namespace kiv::objects;

namespace {

// The namespace the init functions below pass to class_register; the float, swap and fswap classes
// are set up elsewhere, through c_new.
symbol *box_ns()
{
    return gensym("box");
}

// The object bound to a "send" target, or null.
object *bound_receiver(symbol *name)
{
    return name ? static_cast<object *>(name->thing) : nullptr;
}

// The first atom of a "send" must be a symbol.
symbol *send_target(object *x, long ac, atom *av)
{
    // The type is tested before the value is read, since value.sym has meaning only in an A_SYM
    // atom. A null answer means the error is already posted, so callers just return.
    if (ac < 1 || !av || av[0].type != A_SYM) {
        object_error(x, "missing or incorrect arguments to send");
        return nullptr;
    }
    return av[0].value.sym;
}

// ---- abs -------------------------------------------------------------------

constexpr char kAbsInt = 1;
constexpr char kAbsFloat = 2;

// Null until absval_initclass has stored the finished class. abs_new allocates from it, and once()
// tests it to skip a second registration.
kivclass *s_abs_class;

void *abs_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<absval *>(object_alloc(s_abs_class));
    if (!x)
        return nullptr;
    // Only the type of the first argument counts; its value is dropped. "abs 3." works in floats,
    // while "abs 3", "abs foo" and a bare "abs" work in integers.
    x->mode = ac > 0 && av[0].type == A_FLOAT ? kAbsFloat : kAbsInt;
    x->out = outlet_new(x, x->mode == kAbsFloat ? "float" : "int");
    return x;
}

void abs_int(absval *x, atom_long v)
{
    // The mode picks the outlet's type, so an integer input must leave as a float here. The trip
    // through float rounds large values: 16777217 comes out as 16777216.0.
    if (x->mode == kAbsFloat) {
        // Through single precision, as the float box shows it.
        outlet_float(x->out, std::fabs(static_cast<double>(static_cast<float>(v))));
        return;
    }
    // The most negative integer has no positive counterpart: it stays.
    outlet_int(x->out, v < 0 ? wrap_sub(0, v) : v);
}

void abs_float(absval *x, double v)
{
    // In integer mode the float is converted first and loses its sign afterwards, in abs_int, so
    // both kinds of input share one rule for the most negative integer.
    if (x->mode == kAbsFloat)
        outlet_float(x->out, std::fabs(v)); // -0.0 comes out as +0.0
    else
        abs_int(x, to_long(v));
}

void abs_assist(absval *, void *, long kind, long, char *dst)
{
    assist_text(dst,
                kind == kAssistInlet ? " Input for Absolute Value" : " Absolute Value of Input");
}

// ---- accum -----------------------------------------------------------------

kivclass *s_accum_class;

void *accum_new(symbol *, long ac, atom *av)
{
    // The argument is examined before anything is allocated, so the "bad input arg" return has no
    // half-made object to free. Without an argument the box is an integer one starting at 0.
    char fmode = 0;
    double value = 0.0;
    if (ac > 0) {
        if (av[0].type == A_FLOAT) {
            fmode = 1;
            value = av[0].value.real;
        } else if (av[0].type == A_LONG) {
            value = static_cast<double>(av[0].value.integer);
        } else {
            error("accum: bad input arg");
            return nullptr;
        }
    }
    auto *x = reinterpret_cast<accum *>(object_alloc(s_accum_class));
    if (!x)
        return nullptr;
    x->fmode = fmode;
    x->value = value;
    x->out = outlet_new(x, fmode ? "float" : "int");
    // The inlets are made from right to left: the multiplying one ("in2") first, then the adding
    // one. Multiplication takes a float in both modes, so an integer accum can be scaled by 0.5.
    x->right = inlet4(x, x, "float", "in2");
    // The kind of the middle inlet follows the mode and pairs with the two adding handlers,
    // accum_ft1 for floats and accum_in1 for integers.
    x->middle = fmode ? floatin(x, 1) : intin(x, 1);
    return x;
}

void accum_bang(accum *x)
{
    // Only the output is rounded; the stored value keeps its fraction. In integer mode 5
    // multiplied by 0.5 is held as 2.5 and shown as 3, and doubling it then gives 5, not 6.
    if (x->fmode)
        outlet_float(x->out, x->value);
    else
        outlet_int(x->out, to_long(std::round(x->value))); // halves away from zero
}

void accum_int(accum *x, atom_long v)
{
    // The sum is held as a double even in integer mode, so integers beyond 2^53 may be rounded to
    // a neighbour. The value is stored before accum_bang sends it.
    x->value = static_cast<double>(v);
    accum_bang(x);
}

void accum_float(accum *x, double v)
{
    x->value = v;
    accum_bang(x);
}

void accum_set(accum *x, symbol *, long ac, atom *av)
{
    // Without an atom the value becomes 0.
    if (ac < 1 || !av) {
        x->value = 0.0;
        return;
    }
    // Sets without output. In integer mode a float atom passes through atom_toint, so the value
    // starts out whole, though a later multiplication may give it a fraction.
    if (x->fmode)
        x->value = atom_tofloat(av);
    else
        x->value = static_cast<double>(atom_toint(av));
}

void accum_in1(accum *x, atom_long v)
{
    x->value += static_cast<double>(v);
}
void accum_ft1(accum *x, double v)
{
    x->value += v;
}
void accum_in2(accum *x, double v)
{
    // Like the two adding handlers, this changes the value silently; the result is seen at the
    // next bang. The order of arrival matters: from 2, adding 3 and then multiplying by 4 gives
    // 20, the other way round 11.
    x->value *= v;
}

void accum_assist(accum *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet)
        assist_text(dst, " Accumulator Output");
    else if (index == 0)
        assist_text(dst, " int Sets and Outputs Value, bang Outputs Value");
    else if (index == 1)
        assist_text(dst, " Add Input to Current Value");
    else if (index == 2)
        assist_text(dst, " Multiplies Current Value by Input");
}

// ---- bag -------------------------------------------------------------------

using bag_items = std::list<atom_long>;

kivclass *s_bag_class;

// Valid from the moment bag_new has stored the list until bag_free deletes it. The pointer is not
// tested here, so no handler may run outside that span.
bag_items &items(bag *x)
{
    return *static_cast<bag_items *>(x->items);
}

void *bag_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<bag *>(object_alloc(s_bag_class));
    if (!x)
        return nullptr;
    // The nothrow form answers null on failure, which the next test relies on. The object is then
    // released through freeobject, with items still null.
    x->items = new (std::nothrow) bag_items;
    if (!x->items) {
        freeobject(x);
        return nullptr;
    }
    // Any symbol as first argument allows duplicates, whatever its text; a number or no argument
    // leaves the bag a set.
    x->duplicates = ac > 0 && av[0].type == A_SYM;
    // A new bag starts in removing mode: integers add nothing until the right inlet has received a
    // nonzero value.
    x->addmode = 0;
    intin(x, 1);
    outlet_new(x, "int");
    return x;
}

void bag_free(bag *x)
{
    // Marks a bag_bang still under way on this thread, so its loop stops before it reads the
    // outlets of the freed object.
    SendRound::freed(x);
    // The list may be null when bag_new could not allocate it; deleting null does nothing.
    delete static_cast<bag_items *>(x->items);
    x->items = nullptr;
}

// Adds or removes one integer without output. With duplicates allowed, adding 5, 7, 5 gives the
// list 5, 7, 5; a 5 in removing mode then takes out only the front one, the latest, and leaves 7,
// 5.
void bag_int(bag *x, atom_long v)
{
    bag_items &list = items(x);
    if (x->addmode) {
        // The whole list is searched, so the cost of adding grows with the bag. A value already
        // present keeps its old place and does not move to the front.
        if (!x->duplicates) {
            for (atom_long have : list)
                if (have == v)
                    return;
        }
        list.push_front(v);
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == v) {
            // The erased iterator may not be advanced, so the loop must be left at once. That is
            // also why a single copy goes per message; an absent value changes nothing.
            list.erase(it);
            return;
        }
    }
}

void bag_float(bag *x, double v)
{
    bag_int(x, to_long(v));
}
void bag_in1(bag *x, atom_long v)
{
    x->addmode = v;
}

void bag_bang(bag *x)
{
    // A copy: a receiver may send back into the bag while it dumps.
    bag_items now = items(x);
    // Placed after the copy and before the first send: frees are noticed only while the round is
    // registered. Items go out latest first, so a bag filled with 1, 2, 3 sends 3, 2, 1.
    SendRound round(x);
    for (atom_long v : now) {
        if (round.gone())
            return;
        outlet_int(x->ob.outlets, v);
    }
}

void bag_cut(bag *x)
{
    bag_items &list = items(x);
    if (list.empty())
        return;
    // New items enter at the front, so the back is the oldest: after adding 1, 2, 3 this sends 1.
    // The item is taken off before the send, so a receiver that sends "cut" back gets the next one
    // and not the same again.
    atom_long v = list.back();
    list.pop_back();
    outlet_int(x->ob.outlets, v);
}

void bag_length(bag *x)
{
    outlet_int(x->ob.outlets, static_cast<atom_long>(items(x).size()));
}
void bag_clear(bag *x)
{
    items(x).clear();
}

// Delivers to the object bound to a name instead of the outlet. A name with nothing bound to it is
// passed over quietly; only a missing or non-symbol first atom posts an error.
void bag_send(bag *x, symbol *, long ac, atom *av)
{
    symbol *name = send_target(&x->ob, ac, av);
    object *to = bound_receiver(name);
    if (!to)
        return;
    // With "length" as second atom the receiver gets one integer, the count of items; anything
    // else there is ignored and the items themselves are sent.
    if (ac >= 2 && av[1].type == A_SYM && av[1].value.sym == gensym("length")) {
        object_method(to, gensym("int"), static_cast<atom_long>(items(x).size()));
        return;
    }
    // Copied for the same reason as in bag_bang: the receiver may add to or remove from this bag
    // while the loop runs, which would disturb iterators into the live list.
    bag_items now = items(x);
    for (atom_long v : now)
        object_method(to, gensym("int"), v);
}

void bag_assist(bag *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet)
        assist_text(dst, " Output for Items When bang is Received");
    else if (index == 0)
        assist_text(dst, " list Adds Items, bang Dumps Items");
    else if (index == 1)
        assist_text(dst, " Item Value in List");
}

// ---- change ----------------------------------------------------------------

constexpr char kChangeValue = 0;
constexpr char kChangeMinus = 1;
constexpr char kChangePlus = 2;

kivclass *s_change_class;

// Symbols are compared by address, which works because gensym answers the same symbol for the same
// text. Any text other than "+" or "-" means plain value mode.
char change_modeof(symbol *s)
{
    if (s == gensym("+"))
        return kChangePlus;
    if (s == gensym("-"))
        return kChangeMinus;
    return kChangeValue;
}

// Expects a number: whatever is not A_FLOAT is read as an integer. change_new and change_set let
// only A_LONG and A_FLOAT atoms into the previous value.
bool atom_nonzero(const atom &a)
{
    if (a.type == A_FLOAT)
        return a.value.real != 0.0; // NaN counts as nonzero
    return a.value.integer != 0;
}

double atom_double(const atom &a)
{
    return a.type == A_FLOAT ? a.value.real : static_cast<double>(a.value.integer);
}

// 0 when equal (NaN on either side counts as equal), -1 below, 1 above.
int atom_compare(const atom &a, const atom &b)
{
    // Two integers are compared as integers, because as doubles 2^53 and 2^53 + 1 would look equal
    // and the change would be missed.
    if (a.type == A_LONG && b.type == A_LONG)
        return a.value.integer < b.value.integer ? -1 : a.value.integer > b.value.integer;
    // A mixed pair is compared as doubles, so an integer 2 and a float 2.0 are equal and
    // change_atom reports nothing.
    double x = atom_double(a), y = atom_double(b);
    if (std::isnan(x) || std::isnan(y) || x == y)
        return 0;
    return x < y ? -1 : 1;
}

void *change_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<change *>(object_alloc(s_change_class));
    if (!x)
        return nullptr;
    // The previous value is an integer 0 unless an argument replaces it, so a first 0 arriving at
    // a bare "change" produces no output.
    atom_setlong(&x->previous, 0);
    // The mode and the starting value may come in either order: "change + 3." and "change 3. +"
    // build the same box. Arguments past the second are ignored.
    for (long i = 0; i < ac && i < 2; i++) {
        if (av[i].type == A_SYM)
            x->mode = change_modeof(av[i].value.sym);
        else if (av[i].type == A_FLOAT) {
            // A float argument does two jobs: it is the starting value and it switches the box to
            // float input. An integer argument only sets the value.
            x->fmode = 1;
            x->previous = av[i];
        } else if (av[i].type == A_LONG)
            x->previous = av[i];
    }
    // Derived from the final previous value, after the loop, so the first zero transition is
    // judged against the starting argument.
    x->nonzero = atom_nonzero(x->previous);
    // Outlets are made from right to left. The left one is given no type, because it carries
    // either an integer or a float.
    x->right = intout(x);
    x->middle = intout(x);
    x->left = outlet_new(x, nullptr);
    return x;
}

// Compares, updates the state, then sends from right to left. In value mode with 0 held, a 5 sends
// 1 from the middle outlet and 5 from the left; another 5 sends nothing; a 0 then sends 1 from the
// right outlet and 0 from the left.
void change_atom(change *x, const atom &now)
{
    int direction = atom_compare(now, x->previous);
    // Equality ends the matter before anything is stored. As a NaN input counts as equal, it
    // neither replaces the previous value nor reaches an outlet.
    if (direction == 0)
        return;
    // The old flag is saved and the new state stored before any send, so a receiver that feeds a
    // number back is compared with the value just received.
    char was = x->nonzero;
    x->previous = now;
    x->nonzero = atom_nonzero(now);
    SendRound round(x);
    if (was && !x->nonzero)
        outlet_int(x->right, 1);
    else if (!was && x->nonzero)
        outlet_int(x->middle, 1);
    // The switch reads x->mode and the left outlet, which are gone if the transition send freed
    // the box. At most one more send follows, after which x is not touched, so one test is enough.
    // The value itself lives in the caller's frame.
    if (round.gone())
        return;
    switch (x->mode) {
    // The two direction modes report one way each: going from 3 to 5 sends 1 in "+" mode and
    // nothing in "-" mode. The zero transitions above and the stored value work the same in all
    // modes.
    case kChangePlus:
        if (direction > 0)
            outlet_int(x->left, 1);
        break;
    case kChangeMinus:
        if (direction < 0)
            outlet_int(x->left, -1);
        break;
    default:
        if (now.type == A_FLOAT)
            outlet_float(x->left, now.value.real);
        else
            outlet_int(x->left, now.value.integer);
    }
}

void change_int(change *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    change_atom(x, a);
}

// An integer box converts before comparing, so two floats that convert to the same integer count
// as no change.
void change_float(change *x, double v)
{
    atom a;
    if (x->fmode)
        atom_setfloat(&a, v);
    else
        atom_setlong(&a, to_long(v));
    change_atom(x, a);
}

void change_free(change *x)
{
    // The object owns nothing else to release here; the call exists for change_atom, which checks
    // its round between sends.
    SendRound::freed(x);
}

void change_set(change *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || (av[0].type != A_LONG && av[0].type != A_FLOAT))
        return;
    x->previous = av[0];
    // Must be kept in step with the previous value, or the next input would report a zero
    // transition that did not happen or miss one that did. Nothing is sent.
    x->nonzero = atom_nonzero(av[0]);
}

void change_mode(change *x, symbol *, long ac, atom *av)
{
    // A "mode" message without a symbol returns the box to value mode. The previous value stays,
    // so the next input is still compared with it.
    x->mode = ac > 0 && av[0].type == A_SYM ? change_modeof(av[0].value.sym) : kChangeValue;
}

void change_assist(change *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, " Repeated to Output if Number Changes");
    else if (index == 0)
        assist_text(dst, " Number if it Changes");
    else if (index == 1)
        assist_text(dst, " 1 for Logical Transition from 0 to Non-Zero");
    else if (index == 2)
        assist_text(dst, " 1 for Logical Transition from Non-Zero to 0");
}

// ---- int and float ---------------------------------------------------------

kivclass *s_int_class;

void *int_new(atom_long v)
{
    auto *x = reinterpret_cast<integer *>(object_alloc(s_int_class));
    if (!x)
        return nullptr;
    x->value = v;
    intin(x, 1);
    outlet_new(x, "int");
    return x;
}

void int_bang(integer *x)
{
    outlet_int(x->ob.outlets, x->value);
}
void int_int(integer *x, atom_long v)
{
    x->value = v;
    int_bang(x);
}
void int_float(integer *x, double v)
{
    int_int(x, to_long(v));
}
void int_in1(integer *x, atom_long v)
{
    // Serves both the right inlet and the "set" message, as integer_initclass registers it under
    // both names.
    x->value = v;
}

void int_send(integer *x, symbol *, long ac, atom *av)
{
    symbol *name = send_target(&x->ob, ac, av);
    if (!name)
        return;
    // The new value is stored even when nothing is bound to the name. "send foo 7" stores 7 and
    // hands it to foo, bypassing the box's own outlet; a second atom that is not an integer is
    // ignored and the current value is sent.
    if (ac >= 2 && av[1].type == A_LONG)
        x->value = av[1].value.integer;
    if (object *to = bound_receiver(name))
        object_method(to, gensym("int"), x->value);
}

void number_assist(object *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet)
        assist_text(dst, " Value");
    else if (index == 0)
        assist_text(dst, " bang Outputs Value, int Sets and Outputs Value");
    else if (index == 1)
        assist_text(dst, " Set Value Without Output");
}

// Filled on first use, not at start-up: real_new hands its address to box_obj_new together with
// real_setup.
messlist *s_real_class;

void real_bang(real *x)
{
    outlet_float(x->ob.outlets, x->value);
}
void real_float(real *x, double v)
{
    x->value = v;
    real_bang(x);
}
void real_int(real *x, atom_long v)
{
    real_float(x, static_cast<double>(v));
}
void real_in1(real *x, double v)
{
    x->value = v;
}

void real_send(real *x, symbol *, long ac, atom *av)
{
    symbol *name = send_target(&x->ob, ac, av);
    if (!name)
        return;
    // The two number types are stored differently: the integer 16777217 becomes 16777216.0, while
    // a float keeps its double precision. As in int_send, the value is stored before the receiver
    // is looked up.
    if (ac >= 2 && av[1].type == A_LONG)
        x->value = static_cast<float>(av[1].value.integer); // through single precision
    else if (ac >= 2 && av[1].type == A_FLOAT)
        x->value = av[1].value.real;
    if (object *to = bound_receiver(name)) {
        atom a;
        atom_setfloat(&a, x->value);
        typedmess(to, gensym("float"), 1, &a);
    }
}

void real_setup()
{
    // Must come first: the c_addmess calls name no class and add to the one opened here. No free
    // function is given, as each handler makes at most one send and the box owns no memory of its
    // own.
    c_new(gensym("float"), nullptr, sizeof(real), 0, 0);
    c_addmess(as_method(real_float), gensym("float"), A_FLOAT, 0);
    c_addmess(as_method(real_int), gensym("int"), A_LONG, 0);
    c_addmess(as_method(real_bang), gensym("bang"), 0);
    c_addmess(as_method(real_in1), gensym("in1"), A_FLOAT, 0);
    c_addmess(as_method(real_in1), gensym("set"), A_FLOAT, 0);
    c_addmess(as_method(real_send), gensym("send"), A_GIMME, 0);
    c_addmess(as_method(number_assist), gensym("assist"), A_CANT, 0);
    c_addmess(as_method(stdinletinfo), gensym("inletinfo"), A_CANT, 0);
}

// ---- random ----------------------------------------------------------------

kivclass *s_random_class;

// The application's tick counter: never the same value twice in a run.
int64_t unique_tick()
{
    // Shared by every random object, hence atomic: two threads asking at once must still get
    // different numbers.
    static std::atomic<int64_t> s_last{0};
    int64_t now = systime_ticks();
    int64_t was = s_last.load();
    int64_t next;
    do {
        // Takes the clock if it has moved on, otherwise one more than the last answer: with 100
        // handed out, a clock of 100 gives 101 and a clock of 250 gives 250. If another thread got
        // in first, the failed exchange reloads was and the choice is made again.
        next = now > was ? now : was + 1;
    } while (!s_last.compare_exchange_weak(was, next));
    return next;
}

int32_t random_range(atom_long r)
{
    // Zero and negative ranges become 1, which keeps the range usable as a divisor in random_bang.
    // The upper test must precede the cast, which would otherwise cut off high bits.
    if (r < 1)
        return 1;
    if (r > RANDOM_RANGE_MAX)
        return RANDOM_RANGE_MAX;
    return static_cast<int32_t>(r);
}

void *random_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<randomobj *>(object_alloc(s_random_class));
    if (!x)
        return nullptr;
    // Without an argument the range is 1, so the box can only send 0.
    x->range = random_range(ac > 0 ? atom_toint(&av[0]) : 1);
    intin(x, 1);
    outlet_new(x, "int");
    random_seed(x, ac > 1 ? atom_toint(&av[1]) : 0);
    return x;
}

void random_bang(randomobj *x)
{
    // Advances the generator: the seed, the table and the last draw together are its state, so
    // random objects do not disturb one another's sequences.
    ran1s(&x->seed, x->table, &x->last);
    // Ranges up to 32766 scale the low part of the draw; wider ones take
    // the draw modulo the range. 64-bit arithmetic: the product exceeds 32
    // bits.
    int64_t n = x->last;
    int64_t r = x->range;
    constexpr int64_t kScaleLimit = 32766;
    constexpr int64_t kScaleModulus = 32767;
    constexpr int kScaleShift = 15;
    // For a nonnegative draw both ways give 0 to r - 1. With r = 10 and a low part of 32766,
    // 327660 >> 15 is 9; a low part of 3276 gives 0. With r = 100000, a draw of 250003 gives
    // 50003.
    atom_long out = r > kScaleLimit ? n % r : (r * (n % kScaleModulus)) >> kScaleShift;
    outlet_int(x->ob.outlets, out);
}

void random_in1(randomobj *x, atom_long r)
{
    // Takes effect at the next bang and leaves the generator alone, so changing the range does not
    // restart the sequence.
    x->range = random_range(r);
}
void random_seedmsg(randomobj *x, atom_long s)
{
    random_seed(x, s);
}

void random_assist(randomobj *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet)
        assist_text(dst, " Random Number Output");
    else if (index == 0)
        assist_text(dst, " Causes Random Number Output");
    else if (index == 1)
        assist_text(dst, " Set the Random Number Range");
}

// ---- swap and fswap --------------------------------------------------------

messlist *s_swap_class;
messlist *s_fswap_class;

// Sends the left value from the right outlet first, then the right value from the left outlet:
// with 3 and 7 held, 3 leaves on the right, then 7 on the left. The right value is read after the
// first send, so a receiver that sets it in between changes what follows.
void swap_bang(swapobj *x)
{
    SendRound round(x);
    if (x->fleft)
        outlet_float(x->rightout, x->left.f);
    else
        outlet_int(x->rightout, x->left.i);
    // The remaining fields belong to the object, so they may be read only if the first send did
    // not free it.
    if (round.gone())
        return;
    if (x->fright)
        outlet_float(x->ob.outlets, x->right.f);
    else
        outlet_int(x->ob.outlets, x->right.i);
}

void swap_int(swapobj *x, atom_long v)
{
    // The flag tells which member of the union is live and is fixed when the box is made. Writer
    // and reader must both follow it, as the bits of one member mean nothing in the other.
    if (x->fleft)
        x->left.f = static_cast<double>(v);
    else
        x->left.i = v;
    swap_bang(x);
}

void swap_float(swapobj *x, double v)
{
    if (x->fleft)
        x->left.f = v;
    else
        x->left.i = to_long(v);
    swap_bang(x);
}

void swap_in1(swapobj *x, atom_long v)
{
    x->right.i = v;
}
void swap_ft1(swapobj *x, double v)
{
    x->right.f = v;
}

void swap_free(swapobj *x)
{
    // Lets a swap_bang under way on this thread skip its second send.
    SendRound::freed(x);
}

void swap_assist(swapobj *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, index == 0 ? " Sets Value for Right Outlet, Causes Output"
                                    : " Sets Value for Left Outlet");
    else
        assist_text(dst, index == 0 ? " Value From Right Inlet" : " Value From Left Inlet");
}

// The class name is a template argument because box_obj_new takes a plain setup function with no
// room for a parameter. Both classes share all their handlers; the object's fleft field tells them
// apart at run time.
template <bool Float>
void swap_setup()
{
    c_new(gensym(Float ? "fswap" : "swap"), as_method(swap_free), sizeof(swapobj), 0, 0);
    c_addmess(as_method(swap_int), gensym("int"), A_LONG, 0);
    c_addmess(as_method(swap_float), gensym("float"), A_FLOAT, 0);
    c_addmess(as_method(swap_bang), gensym("bang"), 0);
    c_addmess(as_method(swap_in1), gensym("in1"), A_LONG, 0);
    c_addmess(as_method(swap_ft1), gensym("ft1"), A_FLOAT, 0);
    c_addmess(as_method(swap_assist), gensym("assist"), A_CANT, 0);
    c_addmess(as_method(stdinletinfo), gensym("inletinfo"), A_CANT, 0);
}

void *swap_make(bool fswap, long ac, atom *av)
{
    if (ac > 1)
        warn("swap: too many arguments");
    auto *x = reinterpret_cast<swapobj *>(box_obj_new(
        fswap ? &s_fswap_class : &s_swap_class, fswap ? swap_setup<true> : swap_setup<false>));
    if (!x)
        return nullptr;
    // The two sides are typed independently: the left by the box's name, the right by its first
    // argument. "swap 2.5" has an integer left and a float right, "fswap 3" the reverse.
    x->fleft = fswap;
    x->fright = ac > 0 && av && av[0].type == A_FLOAT;
    if (x->fright)
        x->right.f = av[0].value.real;
    else
        x->right.i = ac > 0 && av && av[0].type == A_LONG ? av[0].value.integer : 0;
    if (fswap)
        x->left.f = 0.0;
    else
        x->left.i = 0;
    // The kind of right inlet must match fright: floatin goes with swap_ft1, which writes right.f,
    // and intin with swap_in1, which writes right.i.
    if (x->fright)
        floatin(x, 1);
    else
        intin(x, 1);
    // The right outlet is made first and kept in rightout; the left one, made last, is reached
    // through ob.outlets. The types cross over, since each outlet carries the value of the
    // opposite inlet.
    x->rightout = outlet_new(x, fswap ? "float" : "int");
    outlet_new(x, x->fright ? "float" : "int");
    return x;
}

// Registers a class made here in "box"; a second call finds it there.
bool once(kivclass *&c)
{
    // Only tests the pointer. Each init function stores it itself as the last step, after the
    // class is complete and registered.
    return c == nullptr;
}

} // namespace

extern "C" {

void absval_initclass(void)
{
    if (!once(s_abs_class))
        return;
    kivclass *c =
        class_new("abs", as_method(abs_new), nullptr, sizeof(absval), nullptr, A_GIMME, 0);
    // The argument types listed must match the handler's parameters, because as_method hides its
    // real signature: A_LONG for an atom_long, A_FLOAT for a double, A_GIMME for symbol, count and
    // atoms.
    class_addmethod(c, as_method(abs_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(abs_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(abs_assist), "assist", A_CANT, 0);
    class_register(box_ns(), c);
    s_abs_class = c;
}

void accum_initclass(void)
{
    if (!once(s_accum_class))
        return;
    kivclass *c =
        class_new("accum", as_method(accum_new), nullptr, sizeof(accum), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(accum_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(accum_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(accum_bang), "bang", 0);
    class_addmethod(c, as_method(accum_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(accum_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(accum_ft1), "ft1", A_FLOAT, 0);
    class_addmethod(c, as_method(accum_in2), "in2", A_FLOAT, 0);
    class_addmethod(c, as_method(accum_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(box_ns(), c);
    s_accum_class = c;
}

void bag_initclass(void)
{
    if (!once(s_bag_class))
        return;
    // Needs a free method on two counts: the list it owns and the rounds of bag_bang.
    kivclass *c =
        class_new("bag", as_method(bag_new), as_method(bag_free), sizeof(bag), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(bag_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(bag_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(bag_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(bag_bang), "bang", 0);
    class_addmethod(c, as_method(bag_cut), "cut", 0);
    class_addmethod(c, as_method(bag_length), "length", 0);
    class_addmethod(c, as_method(bag_clear), "clear", 0);
    class_addmethod(c, as_method(bag_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(bag_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(box_ns(), c);
    s_bag_class = c;
}

void change_initclass(void)
{
    if (!once(s_change_class))
        return;
    kivclass *c = class_new("change", as_method(change_new), as_method(change_free), sizeof(change),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(change_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(change_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(change_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(change_mode), "mode", A_GIMME, 0);
    class_addmethod(c, as_method(change_assist), "assist", A_CANT, 0);
    class_register(box_ns(), c);
    s_change_class = c;
}

void integer_initclass(void)
{
    if (!once(s_int_class))
        return;
    // A_DEFLONG passes the argument straight to int_new as an integer, 0 when none is typed, so
    // that constructor has no atoms to parse.
    kivclass *c =
        class_new("int", as_method(int_new), nullptr, sizeof(integer), nullptr, A_DEFLONG, 0);
    class_addmethod(c, as_method(int_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(int_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(int_bang), "bang", 0);
    class_addmethod(c, as_method(int_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(int_in1), "set", A_LONG, 0);
    class_addmethod(c, as_method(int_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(number_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(box_ns(), c);
    // Lets the same class be made under the short name "i".
    class_alias(c, gensym("i"));
    s_int_class = c;
}

void random_initclass(void)
{
    if (!once(s_random_class))
        return;
    kivclass *c =
        class_new("random", as_method(random_new), nullptr, sizeof(randomobj), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(random_bang), "bang", 0);
    class_addmethod(c, as_method(random_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(random_seedmsg), "seed", A_LONG, 0);
    class_addmethod(c, as_method(random_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(box_ns(), c);
    s_random_class = c;
}

void random_seed(randomobj *x, atom_long s)
{
    // Taken in 32 bits and negated without overflow: a seed word of 0 or
    // below restarts the generator from its absolute value.
    auto negate32 = [](int64_t v) {
        // Keeps the low 32 bits and negates them in unsigned arithmetic: 5 becomes -5, and so does
        // 4294967301, which is 2^32 + 5.
        return static_cast<int32_t>(0u - static_cast<uint32_t>(static_cast<uint64_t>(v)));
    };
    if (s != 0) {
        x->seed = negate32(s);
    } else {
        // The tick is not the final seed: it starts the generator for a single draw, and that
        // draw, negated, starts the sequence the box will use. unique_tick differs on each call,
        // even for boxes made within the same tick.
        x->seed = negate32(unique_tick());
        x->last = 0;
        ran1s(&x->seed, x->table, &x->last);
        x->seed = negate32(x->last);
    }
    // Clears the draw left from before, so the new sequence depends on nothing from the old one
    // through this field.
    x->last = 0;
}

void *real_new(double value)
{
    auto *x = reinterpret_cast<real *>(box_obj_new(&s_real_class, real_setup));
    if (!x)
        return nullptr;
    x->value = value;
    // The right inlet delivers its floats as "in1", which real_setup binds to real_in1: the value
    // is stored without output.
    inlet4(x, x, "float", "in1");
    outlet_new(x, "float");
    return x;
}

void *swap_new(symbol *, long ac, atom *av)
{
    return swap_make(false, ac, av);
}

void *fswap_new(symbol *, long ac, atom *av)
{
    return swap_make(true, ac, av);
}

} // extern "C"
