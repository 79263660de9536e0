// trigger, pack, unpack and bangbang.
#include "objects/lists.h"

#include "kernel/method_cast.h"
#include "objects/objects_internal.h"

#include <cstring>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *empty_symbol()
{
    return gensym("");
}

// ---- trigger ---------------------------------------------------------------

enum TriggerKind : short {
    // Starts at 1, so the 0 of a cleared entry stands for no kind at all.
    kTrigInt = 1, // "i"
    kTrigFloat,   // "f"
    kTrigList,    // "l"
    kTrigMessage, // "s"
    kTrigBang,    // "b"
    kTrigPass,    // "#" and a digit
    // The three constant kinds send the value kept in the entry, whatever arrives.
    kTrigIntConst,
    kTrigFloatConst,
    kTrigSymConst,
};

kivclass *s_trigger_class;

// The entry kind of a symbol argument.
short trigger_symkind(const char *name)
{
    // Only a name of exactly one letter is a type: "b" makes a bang entry, while "bang" is two or
    // more letters and becomes a symbol constant that sends the message bang.
    if (name[0] && !name[1]) {
        switch (name[0]) {
        case 'i':
            return kTrigInt;
        case 'f':
            return kTrigFloat;
        case 'l':
            return kTrigList;
        case 's':
            return kTrigMessage;
        case 'b':
            return kTrigBang;
        default:
            break;
        }
    }
    if (name[0] == '#' && name[1] >= '0' && name[1] <= '9')
        return kTrigPass;
    return kTrigSymConst;
}

// The type given to the outlet when it is made. Null makes an untyped outlet, used for the kinds
// whose output depends on what arrives.
const char *trigger_outlet_type(const trigger_entry &e)
{
    switch (e.kind) {
    case kTrigInt:
    case kTrigIntConst:
        return "int";
    case kTrigFloat:
    case kTrigFloatConst:
        return "float";
    case kTrigBang:
        return "bang";
    case kTrigSymConst:
        // A symbol constant types its outlet with its own name, except that names beginning with
        // "get" leave it untyped.
        return std::strncmp(e.value.s->name, "get", 3) == 0 ? nullptr : e.value.s->name;
    default:
        return nullptr;
    }
}

void *trigger_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<trigger *>(object_alloc(s_trigger_class));
    if (!x)
        return nullptr;
    constexpr long kDefaultEntries = 2;
    // One entry per argument is the upper bound; arguments that are skipped below leave cleared
    // room at the end, which count keeps out of reach.
    long room = ac > 0 ? ac : kDefaultEntries;
    x->entries =
        static_cast<trigger_entry *>(sysmem_newptrclear(room * long(sizeof(trigger_entry))));
    if (!x->entries) {
        freeobject(x);
        return nullptr;
    }
    long n = 0;
    if (ac <= 0) {
        x->entries[n++].kind = kTrigInt;
        x->entries[n++].kind = kTrigInt;
    }
    // n runs behind i when an argument is skipped. With a symbol, an object atom and an integer,
    // entries 0 and 1 are filled and count becomes 2, so there is no gap among the outlets.
    for (long i = 0; i < ac; i++) {
        trigger_entry &e = x->entries[n];
        if (av[i].type == A_LONG) {
            e.kind = kTrigIntConst;
            e.value.i = av[i].value.integer;
        } else if (av[i].type == A_FLOAT) {
            e.kind = kTrigFloatConst;
            e.value.f = av[i].value.real;
        } else if (av[i].type == A_SYM && av[i].value.sym) {
            e.kind = trigger_symkind(av[i].value.sym->name);
            e.value.s = av[i].value.sym;
        } else {
            continue; // no entry, no outlet
        }
        n++;
    }
    x->count = n;
    // Without arguments both entries convert to int, yet their outlets are made untyped, unlike
    // those of an explicit "i i".
    bool untyped_default = ac <= 0;
    // Made from the right, so that entry 0 belongs to the leftmost outlet, as trigger_assist and
    // the firing order expect.
    for (long i = n - 1; i >= 0; i--)
        x->entries[i].out =
            outlet_new(x, untyped_default ? nullptr : trigger_outlet_type(x->entries[i]));
    return x;
}

void trigger_free(trigger *x)
{
    // Tells the rounds under way that x is gone. A message sent by trigger_fire can lead back to
    // freeing this trigger, and its loop must then stop before it reads the entries freed here.
    SendRound::freed(x);
    sysmem_freeptr(x->entries);
    x->entries = nullptr;
}

// What arrived, for the firing table.
enum Input { kInInt, kInFloat, kInList, kInBang, kInAnything };

// Sends one output per entry, from the rightmost outlet to the leftmost. The input kind says which
// of the arguments count: iv for an int, fv for a float, ac and av for a list, s with ac and av
// for any other message. With entries "b" and "i", the input 5 sends 5 on the right and then a
// bang on the left.
void trigger_fire(trigger *x, Input in, symbol *s, long ac, atom *av, atom_long iv, double fv)
{
    symbol *ps_list = gensym("list");
    SendRound round(x);
    // The round is asked before each entry is read, since the previous send may have freed x and
    // its entries. Within a pass nothing reads e after its one send.
    for (long i = x->count - 1; i >= 0 && !round.gone(); i--) {
        const trigger_entry &e = x->entries[i];
        void *o = e.out;
        switch (e.kind) {
        case kTrigIntConst:
            outlet_int(o, e.value.i);
            break;
        case kTrigFloatConst:
            outlet_float(o, e.value.f);
            break;
        case kTrigSymConst:
            outlet_anything(o, e.value.s, 0, nullptr);
            break;
        case kTrigBang:
            outlet_bang(o);
            break;
        // A list counts by its first atom, which trigger_list guarantees to exist. A bang or
        // another message has no number to convert and sends 0.
        case kTrigInt:
            if (in == kInInt)
                outlet_int(o, iv);
            else if (in == kInFloat)
                outlet_int(o, to_long(fv));
            else if (in == kInList)
                outlet_int(o, atom_toint(av));
            else
                outlet_int(o, 0);
            break;
        case kTrigFloat:
            if (in == kInInt)
                outlet_float(o, static_cast<double>(iv));
            else if (in == kInFloat)
                outlet_float(o, fv);
            else if (in == kInList)
                outlet_float(o, atom_tofloat(av));
            else
                outlet_float(o, 0.0);
            break;
        case kTrigList:
        case kTrigMessage:
        case kTrigPass:
            // A bang and a message with its own selector pass unchanged through all three kinds;
            // they differ only for numbers and lists.
            if (in == kInBang) {
                outlet_bang(o);
            } else if (in == kInAnything) {
                outlet_anything(o, s, short(ac), av);
            } else if (e.kind == kTrigMessage) {
                // An "s" entry puts the empty symbol in front of a list as selector. For an int or
                // float it sends the empty symbol alone, without the number.
                if (in == kInList)
                    outlet_anything(o, empty_symbol(), short(ac), av);
                else
                    outlet_anything(o, empty_symbol(), 0, nullptr);
            } else if (in == kInInt) {
                outlet_int(o, iv);
            } else if (in == kInFloat) {
                outlet_float(o, fv);
            } else if (e.kind == kTrigList) {
                // An "l" entry sends a list on whole, while a "#" entry goes by the first atom:
                // for the list 4 5 6 the first kind sends 4 5 6, the second just the int 4.
                outlet_list(o, ps_list, short(ac), av);
            } else if (av[0].type == A_LONG) {
                outlet_int(o, av[0].value.integer);
            } else if (av[0].type == A_FLOAT) {
                outlet_float(o, av[0].value.real);
            } else if (av[0].type == A_SYM) {
                // A list led by a symbol keeps all its atoms, the leading one included, behind the
                // empty selector.
                outlet_anything(o, empty_symbol(), short(ac), av);
            }
            break;
        default:
            break;
        }
    }
}

void trigger_int(trigger *x, atom_long v)
{
    trigger_fire(x, kInInt, nullptr, 0, nullptr, v, 0.0);
}
void trigger_float(trigger *x, double v)
{
    trigger_fire(x, kInFloat, nullptr, 0, nullptr, 0, v);
}
void trigger_bang(trigger *x)
{
    trigger_fire(x, kInBang, nullptr, 0, nullptr, 0, 0.0);
}

void trigger_list(trigger *x, symbol *s, long ac, atom *av)
{
    // An empty list fires nothing. The check is also what allows trigger_fire to read av[0].
    if (ac <= 0 || !av)
        return;
    trigger_fire(x, kInList, s, ac, av, 0, 0.0);
}

void trigger_anything(trigger *x, symbol *s, long ac, atom *av)
{
    trigger_fire(x, kInAnything, s, ac, av, 0, 0.0);
}

void trigger_assist(trigger *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet) {
        assist_text(dst, "Message to be Fanned to Multiple Outputs");
        return;
    }
    if (index < 0 || index >= x->count) {
        // The index has no entry to describe, so the text falls back to "bang".
        assist_text(dst, "Output Order %ld (%s)", x->count - index, "bang");
        return;
    }
    const trigger_entry &e = x->entries[index];
    char what[256];
    switch (e.kind) {
    case kTrigInt:
        std::snprintf(what, sizeof what, "int");
        break;
    case kTrigFloat:
        std::snprintf(what, sizeof what, "float");
        break;
    case kTrigList:
        std::snprintf(what, sizeof what, "list");
        break;
    case kTrigMessage:
        std::snprintf(what, sizeof what, "symbol");
        break;
    case kTrigBang:
        std::snprintf(what, sizeof what, "bang");
        break;
    case kTrigPass:
        std::snprintf(what, sizeof what, "anything");
        break;
    case kTrigIntConst:
        std::snprintf(what, sizeof what, "%lld", static_cast<long long>(e.value.i));
        break;
    case kTrigFloatConst:
        std::snprintf(what, sizeof what, "%f", e.value.f);
        break;
    default:
        // Reached by symbol constants, whose value.s was set from a non-null symbol in
        // trigger_new. A name longer than the buffer is cut.
        std::snprintf(what, sizeof what, "%s", e.value.s->name);
        break;
    }
    // The number is the place in the firing order: of three outlets, index 2 on the right gives 3
    // - 2 = 1, and index 0 on the left gives 3.
    assist_text(dst, "Output Order %ld (%s)", x->count - index, what);
}

// ---- pack ------------------------------------------------------------------

kivclass *s_pack_class;

void *pack_new(symbol *, long ac, atom *av)
{
    constexpr long kDefaultElements = 2;
    // Element counts are 16-bit; a longer argument list keeps what fits.
    constexpr long kElementsMax = 32767;
    long n = ac > 0 ? (ac > kElementsMax ? kElementsMax : ac) : kDefaultElements;
    auto *x = reinterpret_cast<pack *>(object_alloc(s_pack_class));
    if (!x)
        return nullptr;
    x->elements = static_cast<atom *>(sysmem_newptrclear(n * long(sizeof(atom))));
    x->proxies = static_cast<void **>(sysmem_newptrclear(n * long(sizeof(void *))));
    if (!x->elements || !x->proxies) {
        freeobject(x);
        return nullptr;
    }
    // pack_free walks the proxies by this count, so it is set once both blocks exist.
    x->count = static_cast<short>(n);
    // The arguments fix type and first value of each element: "i", 5.5 and "foo" give the integer
    // 0, the float 5.5 and the symbol foo. pack_store later converts whatever arrives to these
    // types.
    for (long i = 0; i < n; i++) {
        atom &e = x->elements[i];
        if (ac <= 0) {
            atom_setlong(&e, 0);
        } else if (av[i].type == A_SYM && av[i].value.sym == gensym("i")) {
            atom_setlong(&e, 0);
        } else if (av[i].type == A_SYM && av[i].value.sym == gensym("f")) {
            atom_setfloat(&e, 0.0);
        } else {
            e = av[i];
        }
    }
    // Inlet 0 is the object's own and has no proxy, so proxies[0] stays null. The others are made
    // from the right, and each carries its index, which proxy_getinlet reports when a message
    // comes in.
    for (long i = n - 1; i >= 1; i--)
        x->proxies[i] = proxy_new(&x->ob, i, &x->inletnum);
    outlet_new(x, nullptr);
    return x;
}

void pack_free(pack *x)
{
    if (x->proxies) {
        // Starts at 1 to match pack_new, and passes over a proxy that could not be made.
        for (long i = 1; i < x->count; i++)
            if (x->proxies[i])
                freeobject(x->proxies[i]);
        sysmem_freeptr(x->proxies);
    }
    // Elements lent to a send under way are freed by that send.
    if (!SendRound::freed(x))
        sysmem_freeptr(x->elements);
}

// Stores an atom into element k, converted to the element's type.
void pack_store(pack *x, long k, const atom &a)
{
    if (k < 0 || k >= x->count)
        return;
    atom &e = x->elements[k];
    // The element's type decides, not the atom's. An int 3 stored in a float element becomes 3.0,
    // a symbol stored in a number element becomes 0, and a number stored in a symbol element
    // becomes the empty symbol.
    switch (e.type) {
    case A_LONG:
        atom_setlong(&e, a.type == A_LONG    ? a.value.integer
                         : a.type == A_FLOAT ? to_long(a.value.real)
                                             : 0);
        break;
    case A_FLOAT:
        atom_setfloat(&e, a.type == A_FLOAT  ? a.value.real
                          : a.type == A_LONG ? static_cast<double>(a.value.integer)
                                             : 0.0);
        break;
    case A_SYM:
        atom_setsym(&e, a.type == A_SYM ? a.value.sym : empty_symbol());
        break;
    // An element of some other type takes the atom whole, type included. If that atom is an
    // integer, later stores convert to integer.
    default:
        e = a;
        break;
    }
}

// Sends the elements, lent and not copied, through the outlet or, when to
// is given, straight to that object. A receiver may free the pack during
// the send while the receivers after it, and whatever they pass the atoms
// on to, still read them: the free then leaves the elements to the
// outermost send of the pack under way, which frees them once it returns.
void pack_lend(pack *x, object *to)
{
    SendRound round(x);
    // Pointer and count are taken before the send, because x may be gone afterwards while the
    // elements still have to be freed here.
    atom *elements = x->elements;
    short count = x->count;
    // A leading symbol becomes the selector: foo 1 2 goes out as the message foo with two atoms,
    // whereas 1 2 3 goes out as a list of three.
    if (elements[0].type == A_SYM) {
        if (to)
            typedmess(to, elements[0].value.sym, short(count - 1), elements + 1);
        else
            outlet_anything(x->ob.outlets, elements[0].value.sym, short(count - 1), elements + 1);
    } else if (to) {
        typedmess(to, gensym("list"), count, elements);
    } else {
        outlet_list(x->ob.outlets, gensym("list"), count, elements);
    }
    // If a receiver bangs the pack again and that inner send frees it, both rounds find it gone.
    // The inner one is not outermost and leaves the block, so it is freed exactly once, after the
    // last reader.
    if (round.gone() && round.outermost())
        sysmem_freeptr(elements);
}

void pack_output(pack *x)
{
    pack_lend(x, nullptr);
}

void pack_atom(pack *x, const atom &a)
{
    // Which inlet the message came through, which is also the index of its element. It is read
    // before any output, since a send can bring further messages to this pack.
    long k = proxy_getinlet(&x->ob);
    pack_store(x, k, a);
    // The left inlet alone causes output, after its own value is stored.
    if (k == 0)
        pack_output(x);
}

void pack_int(pack *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    pack_atom(x, a);
}

void pack_float(pack *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    pack_atom(x, a);
}

void pack_symbol(pack *x, symbol *s)
{
    atom a;
    // A null symbol is stored as the empty one, so that a symbol element never ends up null by
    // this way.
    atom_setsym(&a, s ? s : empty_symbol());
    pack_atom(x, a);
}

// Fills the elements from k to the right and drops what does not fit: in a pack of 3, the list 7 8
// 9 at k = 1 sets elements 1 and 2 to 7 and 8.
void pack_setlist(pack *x, long k, long ac, atom *av)
{
    for (long i = 0; i < ac && k + i < x->count; i++)
        pack_store(x, k + i, av[i]);
}

// Spreads the list from the inlet it came in by. On the left inlet an empty list stores nothing
// but still sends the elements.
void pack_list(pack *x, symbol *, long ac, atom *av)
{
    long k = proxy_getinlet(&x->ob);
    pack_setlist(x, k, ac, av);
    if (k == 0)
        pack_output(x);
}

// Stores like pack_list but sends nothing, on the left inlet too.
void pack_set(pack *x, symbol *, long ac, atom *av)
{
    pack_setlist(x, proxy_getinlet(&x->ob), ac, av);
}

void pack_anything(pack *x, symbol *s, long ac, atom *av)
{
    // The word "list" is a selector here, not data; without this branch it would be stored as an
    // element.
    if (s == gensym("list")) {
        pack_list(x, s, ac, av);
        return;
    }
    long k = proxy_getinlet(&x->ob);
    // The selector takes element k and its arguments those after it: foo 1 2 at inlet 0 offers
    // foo, 1 and 2 to elements 0, 1 and 2. Output waits until all are stored.
    pack_setlist(x, k + 1, ac, av);
    atom a;
    atom_setsym(&a, s);
    pack_store(x, k, a);
    if (k == 0)
        pack_output(x);
}

void pack_bang(pack *x)
{
    if (proxy_getinlet(&x->ob) == 0)
        pack_output(x);
}

// Counts from 1 and works from any inlet; a number outside 1 to count sends nothing. No round is
// needed, as x is not touched after the send.
void pack_nth(pack *x, atom_long n)
{
    if (n < 1 || n > x->count)
        return;
    const atom &e = x->elements[n - 1];
    if (e.type == A_LONG)
        outlet_int(x->ob.outlets, e.value.integer);
    else if (e.type == A_FLOAT)
        outlet_float(x->ob.outlets, e.value.real);
    else if (e.type == A_SYM)
        outlet_anything(x->ob.outlets, e.value.sym, 0, nullptr);
}

void pack_send(pack *x, symbol *, long ac, atom *av)
{
    if (proxy_getinlet(&x->ob) != 0)
        return;
    if (ac != 1 || !av || av[0].type != A_SYM) {
        object_error(&x->ob, "missing or incorrect arguments to send");
        return;
    }
    // The object currently bound to the name receives the elements directly, bypassing the outlet.
    // With nothing bound, nothing is sent.
    auto *to = static_cast<object *>(av[0].value.sym->thing);
    if (to)
        pack_lend(x, to);
}

void pack_preset(pack *x)
{
    binbuf *buf = preset_buffer();
    if (!buf)
        return;
    // The object, its class name and "list" come before the elements.
    constexpr long kHead = 3;
    atom record[kHead + PACK_PRESET_MAX];
    // Elements beyond PACK_PRESET_MAX are not recorded, which keeps the copy within the fixed
    // record. A pack of 2 gives a record of 3 + 2 = 5 atoms.
    long n = x->count < PACK_PRESET_MAX ? x->count : PACK_PRESET_MAX;
    atom_setobj(&record[0], x);
    atom_setsym(&record[1], object_classname(x));
    atom_setsym(&record[2], gensym("list"));
    std::memcpy(record + kHead, x->elements, n * sizeof(atom));
    binbuf_insert(buf, nullptr, kHead + n, record);
}

const char *type_name(const atom &a)
{
    switch (a.type) {
    case A_LONG:
        return "int";
    case A_FLOAT:
        return "float";
    case A_SYM:
        return "symbol";
    default:
        return "???";
    }
}

void pack_assist(pack *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistOutlet) {
        assist_text(dst, "Combined list from Inputs");
        return;
    }
    if (index < 0 || index >= x->count)
        return;
    if (index == 0)
        assist_text(dst, "%s to be Element 1 In List, Causes Output", type_name(x->elements[0]));
    else
        assist_text(dst, "%s to be Element %ld In List", type_name(x->elements[index]), index + 1);
}

// ---- unpack ----------------------------------------------------------------

kivclass *s_unpack_class;

void unpack_free(unpack *x)
{
    // Marks x as gone for the loops in unpack_list, unpack_anything and unpack_bang, which would
    // otherwise go on to read the freed slots.
    SendRound::freed(x);
    sysmem_freeptr(x->slots);
    x->slots = nullptr;
}

void unpack_output(unpack *x, long i, const atom &a)
{
    unpack_slot &slot = x->slots[i];
    // Kept unconverted and before the send, for unpack_bang to repeat: a float that reaches an int
    // slot is stored as a float and converted at each output. After the send the slot may no
    // longer exist, so nothing below reads it again.
    slot.value = a;
    switch (slot.type) {
    case A_LONG:
        outlet_int(slot.out, atom_toint(&a));
        break;
    case A_FLOAT:
        outlet_float(slot.out, atom_tofloat(&a));
        break;
    case A_SYM:
        // A slot made from a symbol argument does not convert; it sends numbers and symbols as
        // they come.
        if (a.type == A_LONG)
            outlet_int(slot.out, a.value.integer);
        else if (a.type == A_FLOAT)
            outlet_float(slot.out, a.value.real);
        else if (a.type == A_SYM)
            outlet_anything(slot.out, a.value.sym, 0, nullptr);
        break;
    default:
        break;
    }
}

void unpack_list(unpack *x, symbol *, long ac, atom *av)
{
    // Surplus atoms are dropped. A list shorter than the slots leaves the outlets further right
    // silent and their stored values unchanged.
    long n = ac < x->count ? ac : x->count;
    SendRound round(x);
    for (long i = n - 1; i >= 0 && !round.gone(); i--)
        unpack_output(x, i, av[i]);
}

void unpack_int(unpack *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    unpack_output(x, 0, a);
}

void unpack_float(unpack *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    unpack_output(x, 0, a);
}

void unpack_anything(unpack *x, symbol *s, long ac, atom *av)
{
    // One slot is set aside for the selector, which goes out last as element 0. With three slots,
    // foo 1 2 sends 2, then 1, then foo.
    long n = ac < x->count - 1 ? ac : x->count - 1;
    SendRound round(x);
    for (long i = n - 1; i >= 0 && !round.gone(); i--)
        unpack_output(x, i + 1, av[i]);
    // The selector's output needs x as well, and one of the sends above may have freed it.
    if (round.gone())
        return;
    atom a;
    atom_setsym(&a, s);
    unpack_output(x, 0, a);
}

void unpack_bang(unpack *x)
{
    SendRound round(x);
    // Repeats the stored values from right to left; slots not yet reached by a message still give
    // the values from unpack_new.
    for (long i = x->count - 1; i >= 0 && !round.gone(); i--)
        unpack_output(x, i, x->slots[i].value);
}

void unpack_assist(unpack *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, "List to be Unpacked");
    else
        assist_text(dst, "Element %ld of List", index + 1);
}

// ---- bangbang --------------------------------------------------------------

kivclass *s_bangbang_class;

void *bangbang_new(atom_long n)
{
    constexpr atom_long kDefaultOutlets = 2;
    // Zero and negative counts give the default two outlets; larger ones are held to
    // BANGBANG_OUTLETS_MAX.
    if (n <= 0)
        n = kDefaultOutlets;
    if (n > BANGBANG_OUTLETS_MAX)
        n = BANGBANG_OUTLETS_MAX;
    auto *x = reinterpret_cast<bangbang *>(object_alloc(s_bangbang_class));
    if (!x)
        return nullptr;
    x->outs = static_cast<void **>(sysmem_newptrclear(long(n) * long(sizeof(void *))));
    if (!x->outs) {
        freeobject(x);
        return nullptr;
    }
    x->count = static_cast<short>(n);
    // Made in rising order, so outs[0] is the rightmost outlet, the reverse of the numbering in
    // trigger and unpack.
    for (long i = 0; i < n; i++)
        x->outs[i] = outlet_new(x, "bang");
    return x;
}

void bangbang_free(bangbang *x)
{
    // Lets the loop in bangbang_bang notice that x went away during one of its sends.
    SendRound::freed(x);
    sysmem_freeptr(x->outs);
    x->outs = nullptr;
}

void bangbang_bang(bangbang *x)
{
    SendRound round(x);
    // Rising order fires from right to left, given how the outlets were made. The round is asked
    // first because count, too, belongs to x.
    for (long i = 0; !round.gone() && i < x->count; i++)
        outlet_bang(x->outs[i]);
}

void bangbang_int(bangbang *x, atom_long)
{
    bangbang_bang(x);
}
void bangbang_float(bangbang *x, double)
{
    bangbang_bang(x);
}
void bangbang_anything(bangbang *x, symbol *, long, atom *)
{
    bangbang_bang(x);
}

void bangbang_assist(bangbang *x, void *, long kind, long index, char *dst)
{
    // Here index counts from the left, so count - 1 is the right outlet, which fires first. A
    // single outlet matches that test before the one for 0 and reads as the first.
    if (kind == kAssistInlet)
        assist_text(dst, "Any Message, Repeated as One or More bangs");
    else if (index == x->count - 1)
        assist_text(dst, "First bang Output");
    else if (index == 0)
        assist_text(dst, "Last bang Output");
    else
        assist_text(dst, "bang Output After Right Outlet");
}

} // namespace

extern "C" {

void trigger_initclass(void)
{
    if (s_trigger_class)
        return;
    kivclass *c = class_new("trigger", as_method(trigger_new), as_method(trigger_free),
                            sizeof(trigger), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(trigger_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(trigger_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(trigger_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(trigger_bang), "bang", 0);
    class_addmethod(c, as_method(trigger_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(trigger_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    class_alias(c, gensym("t"));
    s_trigger_class = c;
}

void pack_initclass(void)
{
    if (s_pack_class)
        return;
    kivclass *c = class_new("pack", as_method(pack_new), as_method(pack_free), sizeof(pack),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(pack_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(pack_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(pack_symbol), "symbol", A_SYM, 0);
    class_addmethod(c, as_method(pack_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(pack_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(pack_bang), "bang", 0);
    class_addmethod(c, as_method(pack_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(pack_nth), "nth", A_LONG, 0);
    class_addmethod(c, as_method(pack_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(pack_preset), "preset", 0);
    class_addmethod(c, as_method(pack_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    class_alias(c, gensym("list"));
    s_pack_class = c;
}

void unpack_initclass(void)
{
    if (s_unpack_class)
        return;
    kivclass *c = class_new("unpack", as_method(unpack_new), as_method(unpack_free), sizeof(unpack),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(unpack_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(unpack_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(unpack_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(unpack_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(unpack_bang), "bang", 0);
    class_addmethod(c, as_method(unpack_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_unpack_class = c;
}

void *unpack_new(symbol *, long ac, atom *av)
{
    // Object creation reads s_unpack_class, so the class is registered here if a direct call comes
    // before the start-up registration; otherwise this returns at once.
    unpack_initclass();
    constexpr long kDefaultSlots = 2;
    long n = ac > 0 ? ac : kDefaultSlots;
    auto *x = reinterpret_cast<unpack *>(object_alloc(s_unpack_class));
    if (!x)
        return nullptr;
    x->slots = static_cast<unpack_slot *>(sysmem_newptrclear(n * long(sizeof(unpack_slot))));
    if (!x->slots) {
        freeobject(x);
        return nullptr;
    }
    x->count = n;
    // The argument sets both the type an outlet converts to and the value a bang sends before any
    // list has arrived. "i" and "f" start at zero, while a literal 7 makes an int slot holding 7.
    for (long i = 0; i < n; i++) {
        unpack_slot &slot = x->slots[i];
        if (ac <= 0) {
            slot.type = A_LONG;
            atom_setlong(&slot.value, 0);
        } else if (av[i].type == A_SYM && av[i].value.sym == gensym("i")) {
            slot.type = A_LONG;
            atom_setlong(&slot.value, 0);
        } else if (av[i].type == A_SYM && av[i].value.sym == gensym("f")) {
            slot.type = A_FLOAT;
            atom_setfloat(&slot.value, 0.0);
        } else {
            slot.type = av[i].type;
            slot.value = av[i];
        }
    }
    // Made from the right, so that slot 0 gets the leftmost outlet. Slots other than int and float
    // are untyped, since what they send depends on the atom.
    for (long i = n - 1; i >= 0; i--) {
        short t = x->slots[i].type;
        x->slots[i].out = outlet_new(x, t == A_LONG ? "int" : t == A_FLOAT ? "float" : nullptr);
    }
    return x;
}

void bangbang_initclass(void)
{
    if (s_bangbang_class)
        return;
    kivclass *c = class_new("bangbang", as_method(bangbang_new), as_method(bangbang_free),
                            sizeof(bangbang), nullptr, A_DEFLONG, 0);
    class_addmethod(c, as_method(bangbang_bang), "bang", 0);
    class_addmethod(c, as_method(bangbang_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(bangbang_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(bangbang_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(bangbang_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    class_alias(c, gensym("b"));
    s_bangbang_class = c;
}

} // extern "C"
