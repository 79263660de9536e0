// route, messfilt, select, gate, switch and grab.
#include "objects/routing.h"

#include "kernel/connection.h"
#include "kernel/method_cast.h"
#include "kernel/outlet_internal.h"
#include "objects/objects_internal.h"

#include <cstring>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *text)
{
    return gensym(text);
}

// Sends the atoms of a matched message by the type of the first: none is
// "bang"; a number alone is "int" or "float", with more a "list"; a symbol
// is the selector of the rest. Another type sends nothing.
void send_atoms(void *out, long ac, atom *av)
{
    // An empty rest still has to trigger something, hence the bang. Returning here also keeps av
    // unread, since callers may pass null or a pointer just past the last atom.
    if (ac <= 0) {
        outlet_bang(out);
        return;
    }
    switch (av[0].type) {
    case A_LONG:
        if (ac == 1)
            outlet_int(out, av[0].value.integer);
        else
            outlet_list(out, sym("list"), short(ac), av);
        break;
    case A_FLOAT:
        if (ac == 1)
            outlet_float(out, av[0].value.real);
        else
            outlet_list(out, sym("list"), short(ac), av);
        break;
    case A_SYM:
        // The symbol is consumed as the selector, so "set 5" leaves as the message set with the
        // one argument 5, and a lone symbol leaves with no arguments.
        outlet_anything(out, av[0].value.sym, short(ac - 1), av + 1);
        break;
    default:
        break;
    }
}

// ---- route -----------------------------------------------------------------

kivclass *s_route_class;

// Builds one inlet and one outlet per argument, plus the left inlet and the outlet for unmatched
// input. Without arguments it behaves as if given a single 0. Outlets are made from right to left
// because the last one made is the leftmost.
void *route_new(symbol *s, long ac, atom *av)
{
    atom zero;
    atom_setlong(&zero, 0);
    if (ac <= 0 || !av) {
        ac = 1;
        av = &zero;
    }
    // Entry counts are 16-bit.
    constexpr long kEntriesMax = 32767;
    if (ac > kEntriesMax)
        ac = kEntriesMax;
    auto *x = reinterpret_cast<route *>(object_alloc(s_route_class));
    if (!x)
        return nullptr;
    x->entries = static_cast<route_entry *>(sysmem_newptrclear(ac * long(sizeof(route_entry))));
    // One element more than there are matches: proxies are stored by inlet number, from 1, and
    // element 0 stays unused.
    x->proxies = static_cast<void **>(sysmem_newptrclear((ac + 1) * long(sizeof(void *))));
    if (!x->entries || !x->proxies) {
        freeobject(x);
        return nullptr;
    }
    // Stored only once both arrays exist, since route_free and the send loops use it as their
    // bound.
    x->count = static_cast<short>(ac);
    // The same constructor serves both names. As routepass the matched message is sent whole
    // instead of being stripped of its match.
    x->pass = s == sym("routepass");
    for (long i = ac; i >= 1; i--)
        x->proxies[i] = proxy_new(&x->ob, i, &x->inletnum);
    // Made before the match outlets, which puts it at the far right.
    x->unmatched = outlet_new(x, nullptr);
    for (long i = ac - 1; i >= 0; i--) {
        x->entries[i].match = av[i];
        x->entries[i].out = outlet_new(x, nullptr);
    }
    return x;
}

void route_free(route *x)
{
    // Ends a send round still running on this route. A receiver may free the route in the middle
    // of a loop, and the loop must then stop before it reads x again.
    SendRound::freed(x);
    if (x->proxies) {
        for (long i = 1; i <= x->count; i++)
            if (x->proxies[i])
                freeobject(x->proxies[i]);
        sysmem_freeptr(x->proxies);
    }
    sysmem_freeptr(x->entries);
}

// In inlet n (from 1) every message replaces match n - 1 and sends nothing.
bool route_setmatch(route *x, const atom &a)
{
    // Inlet 0 is the left one, whose messages are to be routed; the caller carries on when the
    // answer is false.
    long n = proxy_getinlet(&x->ob);
    if (n == 0)
        return false;
    if (n <= x->count)
        x->entries[n - 1].match = a;
    // Answers true even when n was out of range, so a message from a right inlet is never routed
    // as input.
    return true;
}

bool is_sym(const atom &a, symbol *s)
{
    // Symbols from gensym are unique by name, so comparing the pointers compares the names.
    return a.type == A_SYM && a.value.sym == s;
}

// Tests every entry from the left and does not stop at the first match. With the entries 5 and
// int, an incoming 5 sends a bang from the first outlet and then 5 from the second.
void route_int(route *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    if (route_setmatch(x, a))
        return;
    bool matched = false;
    SendRound round(x);
    // round.gone() must be asked before x->count: the send in the previous turn may have freed the
    // route.
    for (long i = 0; !round.gone() && i < x->count; i++) {
        const atom &m = x->entries[i].match;
        bool typed = is_sym(m, sym("int"));
        if (!typed && !(m.type == A_LONG && m.value.integer == v))
            continue;
        // Set before the send. If a receiver frees the route, matched is already true, so the
        // check after the loop does not touch x->unmatched.
        matched = true;
        if (x->pass || typed)
            outlet_int(x->entries[i].out, v);
        else
            outlet_bang(x->entries[i].out);
    }
    if (!matched)
        outlet_int(x->unmatched, v);
}

// Works as route_int does, with an exact comparison of the values. A lone 2.0 does not match an
// integer entry 2, though the same number at the head of a list does, through route_matchatom.
void route_float(route *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    if (route_setmatch(x, a))
        return;
    bool matched = false;
    SendRound round(x);
    for (long i = 0; !round.gone() && i < x->count; i++) {
        const atom &m = x->entries[i].match;
        bool typed = is_sym(m, sym("float"));
        // Integers never match floats here.
        if (!typed && !(m.type == A_FLOAT && m.value.real == v))
            continue;
        matched = true;
        if (x->pass || typed)
            outlet_float(x->entries[i].out, v);
        else
            outlet_bang(x->entries[i].out);
    }
    if (!matched)
        outlet_float(x->unmatched, v);
}

// Whether a list's first atom matches an entry; a "list" entry taking a
// number matches as a wildcard.
bool route_matchatom(const atom &entry, const atom &first, bool *wildcard)
{
    *wildcard = false;
    // Rounds to single precision before an integer is compared with a float. An integer entry
    // 16777217 becomes 16777216.0 and so matches that float, not 16777217.0.
    auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    switch (entry.type) {
    case A_LONG:
        if (first.type == A_LONG)
            return first.value.integer == entry.value.integer;
        if (first.type == A_FLOAT)
            return first.value.real == single(static_cast<double>(entry.value.integer));
        return false;
    case A_FLOAT:
        // Two floats are compared as they are, without the rounding used between an integer and a
        // float.
        if (first.type == A_FLOAT)
            return first.value.real == entry.value.real;
        if (first.type == A_LONG)
            return single(static_cast<double>(first.value.integer)) == entry.value.real;
        return false;
    case A_SYM:
        if (entry.value.sym == sym("list")) {
            if (first.type == A_LONG || first.type == A_FLOAT) {
                *wildcard = true;
                return true;
            }
            // A list that begins with the symbol list matches as an ordinary symbol, so the
            // wildcard flag stays false and the symbol is stripped on sending.
            return is_sym(first, entry.value.sym);
        }
        // The words int and float are plain symbols here: unlike in route_int and route_float,
        // they do not match a number at the head of a list.
        return is_sym(first, entry.value.sym);
    default:
        return false;
    }
}

// Compares only the first atom with the entries. Each entry that matches sends, from left to
// right, and the whole list goes to the last outlet when none does.
void route_list(route *x, symbol *s, long ac, atom *av)
{
    if (ac <= 0 || !av)
        return;
    if (proxy_getinlet(&x->ob) != 0) {
        // Only the first atom becomes the new match; the rest of the list is dropped.
        route_setmatch(x, av[0]);
        return;
    }
    bool matched = false;
    SendRound round(x);
    for (long i = 0; !round.gone() && i < x->count; i++) {
        bool wildcard = false;
        if (!route_matchatom(x->entries[i].match, av[0], &wildcard))
            continue;
        matched = true;
        void *out = x->entries[i].out;
        // A wildcard match has no matched atom to remove, so the list goes out whole. Otherwise
        // the first atom is taken off: for match 1, "1 2 3" gives the list 2 3, "1 7" gives the
        // integer 7, and 1 alone gives a bang.
        if (x->pass || wildcard)
            outlet_list(out, sym("list"), short(ac), av);
        else
            send_atoms(out, ac - 1, av + 1);
    }
    if (!matched)
        outlet_list(x->unmatched, s ? s : sym("list"), short(ac), av);
}

// Matches on the selector alone. For the entry foo, "foo 1 2" sends the list 1 2 and a bare foo
// sends a bang; routepass sends foo 1 2 unchanged.
void route_anything(route *x, symbol *s, long ac, atom *av)
{
    atom a;
    // In a right inlet the selector becomes the match and its arguments are ignored.
    atom_setsym(&a, s);
    if (route_setmatch(x, a))
        return;
    bool matched = false;
    SendRound round(x);
    for (long i = 0; !round.gone() && i < x->count; i++) {
        if (!is_sym(x->entries[i].match, s))
            continue;
        matched = true;
        if (x->pass)
            outlet_anything(x->entries[i].out, s, short(ac), av);
        else
            send_atoms(x->entries[i].out, ac, av);
    }
    if (!matched)
        outlet_anything(x->unmatched, s, short(ac), av);
}

void route_bang(route *x)
{
    // Treats bang as an ordinary selector, so an entry named bang catches it, and a bang in a
    // right inlet sets that match to the symbol bang.
    route_anything(x, sym("bang"), 0, nullptr);
}

void route_assist(route *x, void *, long kind, long index, char *dst)
{
    char text[256];
    if (kind == kAssistInlet) {
        if (index == 0) {
            // Inlet numbers are one ahead of the entries, since inlet 0 takes the input; outlet
            // numbers equal entry numbers, and the outlet after the last entry is the unmatched
            // one.
            assist_text(dst, "Number or list to be Routed");
        } else if (index <= x->count) {
            atom_text(&x->entries[index - 1].match, text, sizeof text);
            assist_text(dst, "Change Selector for Match %s", text);
        }
        return;
    }
    if (index >= 0 && index < x->count) {
        atom_text(&x->entries[index].match, text, sizeof text);
        assist_text(dst, "Outputs if Input Matches %s", text);
    } else if (index == x->count) {
        assist_text(dst, "Input if Input Doesn't Match");
    }
}

void route_helpname(route *x, char *dst)
{
    // The caller's help name buffer holds 256 bytes.
    constexpr size_t kHelpNameMax = 256;
    // Both names share one class, so the help name has to be chosen from the instance's pass flag.
    std::snprintf(dst, kHelpNameMax, "%s", x->pass ? "routepass" : "route");
}

// ---- messfilt --------------------------------------------------------------

kivclass *s_messfilt_class;

void *messfilt_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<messfilt *>(object_alloc(s_messfilt_class));
    if (!x)
        return nullptr;
    // The entries are a fixed array inside the object, so arguments past MESSFILT_ENTRIES_MAX are
    // ignored. With no arguments only the unmatched outlet is made.
    long n = ac < MESSFILT_ENTRIES_MAX ? (ac > 0 ? ac : 0) : MESSFILT_ENTRIES_MAX;
    x->count = static_cast<short>(n);
    x->unmatched = outlet_new(x, nullptr);
    for (long i = n - 1; i >= 0; i--) {
        x->entries[i].match = av[i];
        x->entries[i].out = outlet_new(x, nullptr);
    }
    return x;
}

// Sends through every entry whose symbol is s, last argument first; the
// answer says whether one did.
template <typename Send>
bool messfilt_each(messfilt *x, symbol *s, Send send)
{
    bool matched = false;
    // Guards against a receiver that frees the object during a send. As matched is set before each
    // send, a freed messfilt answers true and the callers below leave x->unmatched alone.
    SendRound round(x);
    for (long i = x->count - 1; i >= 0 && !round.gone(); i--) {
        if (is_sym(x->entries[i].match, s)) {
            matched = true;
            send(x->entries[i].out);
        }
    }
    return matched;
}

void messfilt_bang(messfilt *x)
{
    // The callers share one pattern: the lambda says how to send through a matching outlet, and
    // the untouched message goes to the last outlet only when no entry matched.
    if (!messfilt_each(x, sym("bang"), [](void *o) { outlet_bang(o); }))
        outlet_bang(x->unmatched);
}

void messfilt_int(messfilt *x, atom_long v)
{
    if (!messfilt_each(x, sym("int"), [v](void *o) { outlet_int(o, v); }))
        outlet_int(x->unmatched, v);
}

void messfilt_float(messfilt *x, double v)
{
    if (!messfilt_each(x, sym("float"), [v](void *o) { outlet_float(o, v); }))
        outlet_float(x->unmatched, v);
}

void messfilt_list(messfilt *x, symbol *s, long ac, atom *av)
{
    symbol *list = sym("list");
    // A matched list is sent under the plain selector list, while an unmatched one keeps the
    // selector it came with.
    if (!messfilt_each(x, list, [&](void *o) { outlet_list(o, list, short(ac), av); }))
        outlet_list(x->unmatched, s ? s : list, short(ac), av);
}

void messfilt_anything(messfilt *x, symbol *s, long ac, atom *av)
{
    // The matched selector is removed and the arguments are sent by the type of the first: for the
    // entry foo, "foo 3" sends the integer 3.
    if (!messfilt_each(x, s, [&](void *o) { send_atoms(o, ac, av); }))
        outlet_anything(x->unmatched, s, short(ac), av);
}

void messfilt_free(messfilt *x)
{
    // Lets messfilt_each notice, through round.gone(), that the object went away during one of its
    // sends.
    SendRound::freed(x);
}

void messfilt_assist(messfilt *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet) {
        assist_text(dst, "Message to be Routed");
    } else if (index >= 0 && index < x->count) {
        // An argument that is not a symbol never matches; its text is shown.
        char text[256];
        atom_text(&x->entries[index].match, text, sizeof text);
        assist_text(dst, "Message Arguments if Message is %s", text);
    } else if (index == x->count) {
        assist_text(dst, "Input Message if Message Doesn't Match");
    }
}

// ---- select ----------------------------------------------------------------

messlist *s_select_class;

// Also runs on an object select_new could not finish, so the proxies are checked first. No send
// round has to be ended: each select handler sends once and returns without reading x again.
void select_free(selectobj *x)
{
    if (x->proxies) {
        for (long i = 1; i <= x->count; i++)
            if (x->proxies[i])
                freeobject(x->proxies[i]);
        sysmem_freeptr(x->proxies);
    }
    sysmem_freeptr(x->outs);
    sysmem_freeptr(x->matches);
}

// Inlet n (from 1) sets match n - 1; the answer says whether the message
// came through such an inlet.
long select_inlet(selectobj *x)
{
    return proxy_getinlet(&x->ob);
}

// A number that arrives through a match inlet turns loose on, and a symbol leaves it as it is.
// None of the handlers turns it off again.
void select_setmatch(selectobj *x, long n, const atom &a, bool loose)
{
    if (n >= 1 && n <= x->count) {
        x->matches[n - 1] = a;
        if (loose)
            x->loose = 1;
    }
}

// Unlike route, the first matching entry wins: its outlet sends a bang and the later entries are
// not looked at.
void select_int(selectobj *x, atom_long v)
{
    if (long n = select_inlet(x)) {
        atom a;
        atom_setlong(&a, v);
        select_setmatch(x, n, a, true);
        return;
    }
    for (long i = 0; i < x->count; i++) {
        const atom &m = x->matches[i];
        // A float match can equal an integer input only in loose mode, where it is converted with
        // to_long first. With a match of 3.0, an input of 3 is a hit when loose is set and passes
        // through when it is not.
        if ((m.type == A_LONG && m.value.integer == v) ||
            (x->loose && m.type == A_FLOAT && to_long(m.value.real) == v)) {
            outlet_bang(x->outs[i]);
            return;
        }
    }
    outlet_int(x->unmatched, v);
}

void select_float(selectobj *x, double v)
{
    if (long n = select_inlet(x)) {
        atom a;
        atom_setfloat(&a, v);
        select_setmatch(x, n, a, true);
        return;
    }
    atom_long t = to_long(v);
    for (long i = 0; i < x->count; i++) {
        const atom &m = x->matches[i];
        // There are three ways to match: an integer entry against the converted input, a float
        // entry by exact value, and, in loose mode, a float entry with both sides converted. So
        // 3.0 hits the integer entry 3 even when loose is off.
        if ((m.type == A_LONG && m.value.integer == t) ||
            (m.type == A_FLOAT && m.value.real == v) ||
            (x->loose && m.type == A_FLOAT && to_long(m.value.real) == t)) {
            outlet_bang(x->outs[i]);
            return;
        }
    }
    outlet_float(x->unmatched, v);
}

// The symbol test of "symbol", "bang" and "anything"; false when nothing
// matched.
bool select_symbol_match(selectobj *x, symbol *s)
{
    // Takes the first entry with this symbol, and returns right after the bang because the
    // receiver may have freed the object.
    for (long i = 0; i < x->count; i++) {
        if (is_sym(x->matches[i], s)) {
            outlet_bang(x->outs[i]);
            return true;
        }
    }
    return false;
}

void select_symbol(selectobj *x, symbol *s)
{
    if (long n = select_inlet(x)) {
        atom a;
        atom_setsym(&a, s);
        select_setmatch(x, n, a, false);
        return;
    }
    if (!select_symbol_match(x, s)) {
        atom a;
        atom_setsym(&a, s);
        // An unmatched symbol keeps its "symbol" selector on the way out; select_anything instead
        // passes the selector it received.
        outlet_anything(x->unmatched, sym("symbol"), 1, &a);
    }
}

void select_bang(selectobj *x)
{
    // Tests the bang as the symbol of that name, so an entry bang matches it and a match inlet
    // stores it.
    select_symbol(x, sym("bang"));
}

void select_anything(selectobj *x, symbol *s, long ac, atom *av)
{
    if (long n = select_inlet(x)) {
        atom a;
        atom_setsym(&a, s);
        select_setmatch(x, n, a, false);
        return;
    }
    // Arguments play no part in the test: "foo 1 2" hits the entry foo and yields only a bang.
    // Unmatched, the message goes out with its arguments.
    if (!select_symbol_match(x, s))
        outlet_anything(x->unmatched, s, short(ac), av);
}

void select_list(selectobj *x, symbol *, long ac, atom *av)
{
    if (select_inlet(x) || ac <= 0 || !av)
        return; // a list in a match inlet is ignored
    // In loose mode the second atom becomes the first match before the first atom is tested, so
    // the list "5 5" always sends a bang from the first outlet. Testing first would compare with
    // the old match.
    if (x->loose && ac >= 2)
        x->matches[0] = av[1];
    // Hands the first atom to the handler for its type; the remaining atoms are dropped.
    if (av[0].type == A_LONG)
        select_int(x, av[0].value.integer);
    else if (av[0].type == A_FLOAT)
        select_float(x, av[0].value.real);
    else
        select_anything(x, av[0].type == A_SYM ? av[0].value.sym : sym(""), 0, nullptr);
}

void select_in1(selectobj *x, atom_long v)
{
    // Sets the first match without asking for the inlet and leaves loose unchanged. Element 0
    // exists because select_new makes at least one match.
    atom_setlong(&x->matches[0], v);
}

void select_assist(selectobj *x, void *, long kind, long index, char *dst)
{
    char text[256];
    if (kind == kAssistInlet) {
        if (index == 0) {
            assist_text(dst, "Value to be Tested");
        } else if (index <= x->count) {
            atom_text(&x->matches[index - 1], text, sizeof text);
            assist_text(dst, "Set Value (%s) to Match", text);
        }
        return;
    }
    if (index >= 0 && index < x->count) {
        atom_text(&x->matches[index], text, sizeof text);
        assist_text(dst, "bang if Input Matches %s", text);
    } else if (index == x->count) {
        assist_text(dst, "Input if Input Doesn't Match");
    }
}

// Setup routine that select_new hands to box_obj_new along with s_select_class. A new message for
// select has to be added to this list, as the other classes do in their initclass functions.
void c_sel()
{
    c_new(sym("select"), as_method(select_free), sizeof(selectobj), 0, 0);
    c_addmess(as_method(select_int), sym("int"), A_LONG, 0);
    c_addmess(as_method(select_float), sym("float"), A_FLOAT, 0);
    c_addmess(as_method(select_symbol), sym("symbol"), A_SYM, 0);
    c_addmess(as_method(select_bang), sym("bang"), 0);
    c_addmess(as_method(select_list), sym("list"), A_GIMME, 0);
    c_addmess(as_method(select_anything), sym("anything"), A_GIMME, 0);
    c_addmess(as_method(select_in1), sym("in1"), A_LONG, 0);
    c_addmess(as_method(select_assist), sym("assist"), A_CANT, 0);
    c_addmess(as_method(stdinletinfo), sym("inletinfo"), A_CANT, 0);
}

// ---- gate ------------------------------------------------------------------

kivclass *s_gate_class;

// Opens outlet k, counted from 1, or closes the gate with 0. The callers must bring k into the
// range 0 to count, since it is used as an index unchecked.
void gate_open(gate *x, long k)
{
    x->open = k;
    // The right inlet is pointed straight at the chosen outlet, so gated messages need no method
    // of the gate; a null target is what closes it.
    inlet_to(static_cast<inlet *>(x->right), k ? static_cast<object *>(x->outs[k - 1]) : nullptr);
}

void *gate_new(atom_long n, atom_long open)
{
    // A missing or small count becomes 1, so outs[0] exists for gate_bang; a large one stops at
    // GATE_OUTLETS_MAX before any memory is asked for.
    n = n < 2 ? 1 : n > GATE_OUTLETS_MAX ? GATE_OUTLETS_MAX : n;
    auto *x = reinterpret_cast<gate *>(object_alloc(s_gate_class));
    if (!x)
        return nullptr;
    x->outs = static_cast<void **>(sysmem_newptrclear(long(n) * long(sizeof(void *))));
    if (!x->outs) {
        freeobject(x);
        return nullptr;
    }
    x->count = long(n);
    x->right = inlet4(x, nullptr, nullptr, nullptr);
    for (long i = x->count - 1; i >= 0; i--)
        x->outs[i] = outlet_new(x, nullptr);
    // Comes last because gate_open needs both the right inlet and the outlets. A negative starting
    // value leaves the gate closed, whereas a later negative integer opens outlet 1.
    gate_open(x, open < 0 ? 0 : open > x->count ? x->count : long(open));
    return x;
}

void gate_free(gate *x)
{
    // Releases only the array of pointers, not the outlets it points to.
    sysmem_freeptr(x->outs);
    x->outs = nullptr;
}

void gate_int(gate *x, atom_long k)
{
    // On a gate with 4 outlets, 0 closes it, -5 opens outlet 1 and 9 opens outlet 4.
    gate_open(x, k == 0 ? 0 : k < 0 ? 1 : k > x->count ? x->count : long(k));
}

void gate_bang(gate *x)
{
    // Reports the open outlet's number, or 0 when closed, through the first outlet whichever one
    // is open.
    outlet_int(x->outs[0], x->open);
}

void gate_assist(gate *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet) {
        if (index == 0)
            assist_text(dst, " 0 Closes gate, Non-zero Opens Gate Outlet");
        else if (index == 1)
            assist_text(dst, " Incoming Gated Messages");
        return;
    }
    // Outlet indices start at 0 while open counts from 1, hence the + 1 in the comparison.
    assist_text(dst, "Gate Output %d (Currently %s)", int(index + 1),
                index + 1 == x->open ? "Open" : "Closed");
}

// Only the control inlet is cold.
void leftcold_inletinfo(object *, void *, long index, char *flag)
{
    *flag = index == 0 ? 1 : 0;
}

// ---- switch ----------------------------------------------------------------

kivclass *s_switch_class;

// Keeps the rule that at most one inlet leads to the outlet: the old inlet is cut off before the
// new one is joined. k must lie between 0 and count, where 0 leaves all of them closed.
void switch_choose(switchobj *x, long k)
{
    if (k == x->chosen)
        return;
    if (x->chosen)
        inlet_to(static_cast<inlet *>(x->inlets[x->chosen - 1]), nullptr);
    if (k)
        inlet_to(static_cast<inlet *>(x->inlets[k - 1]), static_cast<object *>(x->out));
    x->chosen = k;
}

void *switch_new(atom_long n, atom_long chosen)
{
    // A switch has at least two switched inlets, so a count of 0, 1 or 2 gives 2.
    n = n < 3 ? 2 : n > SWITCH_INLETS_MAX ? SWITCH_INLETS_MAX : n;
    auto *x = reinterpret_cast<switchobj *>(object_alloc(s_switch_class));
    if (!x)
        return nullptr;
    x->inlets = static_cast<void **>(sysmem_newptrclear(long(n) * long(sizeof(void *))));
    if (!x->inlets) {
        freeobject(x);
        return nullptr;
    }
    x->count = long(n);
    x->out = outlet_new(x, nullptr);
    for (long i = x->count - 1; i >= 0; i--)
        x->inlets[i] = inlet4(x, nullptr, nullptr, nullptr);
    // Must follow the making of the outlet and the inlets, which it joins. A negative starting
    // value means closed, unlike in switch_int.
    switch_choose(x, chosen < 0 ? 0 : chosen > x->count ? x->count : long(chosen));
    return x;
}

void switch_free(switchobj *x)
{
    sysmem_freeptr(x->inlets);
    x->inlets = nullptr;
}

void switch_int(switchobj *x, atom_long k)
{
    // The absolute value without overflow: the most negative integer is
    // above every inlet count anyway.
    uint64_t magnitude = k < 0 ? 0u - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    // The sign is ignored: with 4 inlets, -3 chooses inlet 3 and -9 chooses inlet 4. The
    // comparison is made unsigned, before the value is narrowed to long.
    switch_choose(x, magnitude > uint64_t(x->count) ? x->count : long(magnitude));
}

void switch_bang(switchobj *x)
{
    // The number goes out of the same outlet that carries the switched messages.
    outlet_int(x->out, x->chosen);
}

void switch_assist(switchobj *x, void *, long kind, long index, char *dst)
{
    // Inlet 0 is the control inlet, so the index of a switched inlet equals its number in chosen
    // without adjustment.
    if (kind == kAssistOutlet)
        assist_text(dst, "Output if Open Input Receives Anything");
    else if (index == 0)
        assist_text(dst, "0 Turns switch Off, Non-zero Selects Input");
    else
        assist_text(dst, "Switch Input %d (Currently %s)", int(index),
                    index == x->chosen ? "Open" : "Closed");
}

// ---- grab ------------------------------------------------------------------

kivclass *s_grab_class;

// Makes a grab in one of two forms. With a name it sends to whatever is bound to that name;
// without one it gets an extra outlet at the far right, whose cords lead to the receivers.
void *grab_new(atom_long n, symbol *name)
{
    auto *x = reinterpret_cast<grab *>(object_alloc(s_grab_class));
    if (!x)
        return nullptr;
    // A count too large for memory is no count a patch can use: the
    // outlets stop at the kernel's substitution bound.
    atom_long results = n == 0 ? 1 : n < 0 ? 0 : n > OUTLET_SUBST_MAX ? OUTLET_SUBST_MAX : n;
    // A count of 0, which is also what a missing argument gives, becomes one result outlet; a
    // negative count asks for none.
    x->results = long(results);
    x->name = name && name->name && name->name[0] ? name : nullptr;
    // Found as receive finds it, so that the peer a named receive joined
    // is the one this grab reaches.
    x->scheduler = scheduler_fromobject(&x->ob);
    // Has to be made before the result outlets to end up to their right. x->connect being set is
    // also how grab_send tells the two forms apart.
    if (!x->name)
        x->connect = outlet_new(x, nullptr);
    // The result outlets are not kept by pointer: they are reached through the object's own outlet
    // list, which starts at the leftmost.
    for (long i = 0; i < x->results; i++)
        outlet_new(x, nullptr);
    return x;
}

// While the receiver handles the message its outlets, from the left, take
// the connections of the grab's result outlets, from the left. The kernel
// lends them inside its send guard: a grab wired into itself, or into
// another grab wired back, calls itself with no outlet send in between and
// would otherwise recurse until the stack ran out.
void grab_lend(grab *x, object *receiver, symbol *s, long ac, atom *av)
{
    // The connect outlet is passed along because it stands in the same list as the result outlets
    // but is not one of them.
    kiv::outlet_lend(&x->ob, receiver, x->ob.outlets, static_cast<outlet *>(x->connect), s,
                     short(ac), av);
}

void grab_send(grab *x, symbol *s, long ac, atom *av)
{
    // The connect outlet takes precedence over a name.
    if (x->connect) {
        // A receiver may free the grab, or cut the cord it came by: the
        // kernel's walk passes over what went and stops with the grab.
        struct Round {
            grab *x;
            symbol *s;
            long ac;
            atom *av;
        } round{x, s, ac, av};
        // The lambda captures nothing, so what it needs travels through the context pointer. The
        // struct may live on the stack because the walk has finished with it by the time this call
        // returns.
        kiv::outlet_walk(
            static_cast<outlet *>(x->connect),
            [](object *target, void *ctx) {
                auto *r = static_cast<Round *>(ctx);
                // A cord into a receiver's other inlets ends at an inlet object, not at the
                // receiver, so there is no object to hand the message to; the walk then goes on
                // with the next cord.
                if (kiv::is_inlet(target))
                    error("grab: can only connect to leftmost inlet");
                else
                    grab_lend(r->x, target, r->s, r->ac, r->av);
            },
            &round);
        return;
    }
    // The name is looked up at every send, so a receiver bound later is found. With no name, or
    // nothing bound to it, the message is dropped silently.
    auto *to = x->name ? static_cast<object *>(x->name->thing) : nullptr;
    if (!to)
        return;
    // Any other class gets the message directly. The cast below is valid only because this test
    // has established the class.
    if (object_classname(to) != sym("through")) {
        grab_lend(x, to, s, ac, av);
        return;
    }
    auto *binding = reinterpret_cast<through *>(to);
    through *peer = through_findpeer(binding, x->scheduler);
    // For a through, the message goes to whatever its outlets connect to. The peer for this grab's
    // scheduler is preferred and the binding itself is the fallback. There is no connect outlet on
    // this path, so all of the grab's outlets are result outlets.
    outlet_fanmess((peer ? peer : binding)->ob.outlets, x->ob.outlets, s, short(ac), av);
}

void grab_bang(grab *x)
{
    grab_send(x, sym("bang"), 0, nullptr);
}

void grab_int(grab *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    grab_send(x, sym("int"), 1, &a);
}

void grab_float(grab *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    grab_send(x, sym("float"), 1, &a);
}

void grab_list(grab *x, symbol *, long ac, atom *av)
{
    grab_send(x, sym("list"), ac, av);
}
void grab_anything(grab *x, symbol *s, long ac, atom *av)
{
    grab_send(x, s, ac, av);
}

void grab_set(grab *x, symbol *name)
{
    // Matters only to a grab made with a name, as grab_send looks at the connect outlet first. An
    // empty name leaves such a grab without a receiver, and its messages are dropped until another
    // is set.
    x->name = name && name->name && name->name[0] ? name : nullptr;
}

void grab_assist(grab *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, "Message to Send to Object");
    else if (index >= 0 && index < x->results)
        assist_text(dst, "Result of Remote Message");
    else if (x->connect && index == x->results)
        assist_text(dst, "Connect to Object That Will Receive Message");
}

} // namespace

extern "C" {

void route_initclass(void)
{
    // One check covers both route and messfilt, since they are registered together here.
    if (s_route_class)
        return;
    kivclass *c = class_new("route", as_method(route_new), as_method(route_free), sizeof(route),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(route_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(route_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(route_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(route_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(route_bang), "bang", 0);
    class_addmethod(c, as_method(route_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(route_helpname), "helpname", A_CANT, 0);
    class_register(gensym("box"), c);
    // An alias shares the class and its methods; route_new learns from its selector argument which
    // name was used.
    class_alias(c, gensym("routepass"));
    s_route_class = c;

    c = class_new("messfilt", as_method(messfilt_new), as_method(messfilt_free), sizeof(messfilt),
                  nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(messfilt_bang), "bang", 0);
    class_addmethod(c, as_method(messfilt_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(messfilt_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(messfilt_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(messfilt_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(messfilt_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_messfilt_class = c;
}

// Copies the arguments as matches and makes an inlet and an outlet for each. With none it starts
// with a single 0 in loose mode, so floats are compared as integers from the beginning.
void *select_new(symbol *, long ac, atom *av)
{
    atom zero;
    atom_setlong(&zero, 0);
    bool loose = ac <= 0 || !av;
    if (loose) {
        ac = 1;
        av = &zero;
    }
    auto *x = reinterpret_cast<selectobj *>(box_obj_new(&s_select_class, c_sel));
    if (!x)
        return nullptr;
    x->matches = static_cast<atom *>(sysmem_newptrclear(ac * long(sizeof(atom))));
    x->outs = static_cast<void **>(sysmem_newptrclear(ac * long(sizeof(void *))));
    x->proxies = static_cast<void **>(sysmem_newptrclear((ac + 1) * long(sizeof(void *))));
    // freeobject runs select_free on the partly built object, which is why count is set only after
    // this check.
    if (!x->matches || !x->outs || !x->proxies) {
        freeobject(x);
        return nullptr;
    }
    x->count = ac;
    x->loose = loose;
    for (long i = 0; i < ac; i++)
        x->matches[i] = av[i];
    for (long i = ac; i >= 1; i--)
        x->proxies[i] = proxy_new(&x->ob, i, &x->inletnum);
    // Made first and so the rightmost, after the outlets of the matches.
    x->unmatched = outlet_new(x, nullptr);
    for (long i = ac - 1; i >= 0; i--)
        x->outs[i] = outlet_new(x, "bang");
    return x;
}

void gate_initclass(void)
{
    if (s_gate_class)
        return;
    // Both arguments are optional and default to 0, so a plain gate has one outlet and starts
    // closed.
    kivclass *c = class_new("gate", as_method(gate_new), as_method(gate_free), sizeof(gate),
                            nullptr, A_DEFLONG, A_DEFLONG, 0);
    class_addmethod(c, as_method(gate_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(stdfloat), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(gate_bang), "bang", 0);
    class_addmethod(c, as_method(gate_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(leftcold_inletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_gate_class = c;
}

void switch_initclass(void)
{
    if (s_switch_class)
        return;
    // With both arguments left out, switch_new receives 0 and 0 and makes two closed inlets.
    kivclass *c = class_new("switch", as_method(switch_new), as_method(switch_free),
                            sizeof(switchobj), nullptr, A_DEFLONG, A_DEFLONG, 0);
    class_addmethod(c, as_method(switch_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(stdfloat), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(switch_bang), "bang", 0);
    class_addmethod(c, as_method(switch_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(leftcold_inletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_switch_class = c;
}

void grab_initclass(void)
{
    if (s_grab_class)
        return;
    // No free routine is given because a grab allocates no memory of its own; it holds only
    // outlets and borrowed pointers.
    kivclass *c = class_new("grab", as_method(grab_new), nullptr, sizeof(grab), nullptr, A_DEFLONG,
                            A_DEFSYM, 0);
    class_addmethod(c, as_method(grab_bang), "bang", 0);
    class_addmethod(c, as_method(grab_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(grab_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(grab_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(grab_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(grab_set), "set", A_SYM, 0);
    class_addmethod(c, as_method(grab_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(gensym("box"), c);
    s_grab_class = c;
}

} // extern "C"
