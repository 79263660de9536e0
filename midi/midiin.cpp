// The input cores: channel messages ("notein" ...) and raw bytes
// ("midiin", "rtin", "sysexin") from the manager's fan-out bindings.
#include "midi/midiobjects.h"
#include "midi/midiobjects_internal.h"
#include "midi/sysmidi_internal.h"

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/inlet.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <climits>
#include <string>

using namespace kiv::midi;
using kiv::as_method;

namespace {

// Input runs inside an event context of the MIDI class.
class MidiContext {
public:
    // Opens the event context for as long as this object lives, so a handler with several early
    // returns still closes it on each of them.
    explicit MidiContext(object *x)
        : ec_(eventcontext_begin(EVENTCONTEXT_CLASS_MIDI, EVENTCONTEXT_VARIANT_NONE, nullptr, x))
    {
    }
    ~MidiContext()
    {
        // Ends only a context that was really begun, keeping begin and end in pairs.
        if (ec_)
            eventcontext_end();
    }
    // A copy would end the same context a second time.
    MidiContext(const MidiContext &) = delete;
    MidiContext &operator=(const MidiContext &) = delete;

private:
    eventcontext *ec_;
};

// Joins the box to the named binding and to the manager's clients. The scheduler is handed back to
// the caller because unsubscribe must name the same one. Without a binding the box is still a
// client, which is why unsubscribe removes the client before it looks at the binding.
void subscribe(object *x, const char *name, through *&binding, object *&sched)
{
    sched = scheduler_fromobject(x);
    binding = through_new(gensym(name));
    if (binding)
        through_add(binding, sched, x);
    sysmidi_addclient(x);
}

void unsubscribe(object *x, through *&binding, object *sched)
{
    sysmidi_removeclient(x);
    if (!binding)
        return;
    through_rm(binding, sched, x);
    through_detach(binding);
    // Cleared so that a later call finds no binding to remove or detach again.
    binding = nullptr;
}

// ----------------------------------------------------------- channel input

// The common start and the channel step; false when the message stops
// here.
bool chan_pass(midichanin *x, object *from, long &channel)
{
    if (!x->enabled)
        return false;
    // A box with a port accepts messages from that port only. Without one, the code below takes
    // every source and compares the channel across all ports.
    if (sysmidi_port *p = port_or_ask(x, true)) {
        if (from != reinterpret_cast<object *>(p))
            return false;
        // Incoming channels count across all ports, so the port's offset is removed. With 16
        // channels to a port, channel 18 from a port at offset 16 becomes 2.
        channel -= port_offset(p);
        if (x->chanout) {
            // The channel leaves here, before the caller sends its values, which keeps the
            // right-to-left outlet order. Any test that can still reject the message must
            // therefore run before chan_pass.
            outlet_int(x->chanout, channel);
            return true;
        }
        // The stored channel also includes an offset, so it is reduced the same way: 18 gives ((18
        // - 1) % 16) + 1 = 2.
        return channel == ((x->channel - 1) % kChannelsPerPort) + 1;
    }
    if (x->chanout) {
        outlet_int(x->chanout, channel);
        return true;
    }
    return channel == x->channel;
}

// Program change (the class row of "pgmin") counts from 1 on the outlet.
constexpr long kProgramKind = 3;

void chan_input1(midichanin *x, object *from, long value, long channel)
{
    if (!chan_pass(x, from, channel))
        return;
    // Program 0 on the wire leaves the outlet as 1.
    outlet_int(x->mainout, x->kind == kProgramKind ? value + 1 : value);
}

void chan_input2(midichanin *x, object *from, long first, long second, long channel)
{
    // With a fixed number only the value goes out, even if the box has a number outlet.
    if (x->match >= 0) {
        // The number is compared first. In the other order a controller that does not match would
        // still send its channel from the channel outlet.
        if (first != x->match || !chan_pass(x, from, channel))
            return;
        outlet_int(x->mainout, second);
        return;
    }
    if (!chan_pass(x, from, channel))
        return;
    // The right outlet fires before the main one. For "ctlin" the pair 7, 64 sends controller 7 on
    // the second outlet and then 64 on the main; for "notein" the first value is the pitch and
    // goes to the main outlet.
    if (x->secondout)
        outlet_int(x->secondout, x->numberfirst ? first : second);
    outlet_int(x->mainout, x->numberfirst ? second : first);
}

// Unpacks the list form: source port, one or two data values, then the channel. Three atoms are a
// one-value message, more are read as two values.
void chan_input(midichanin *x, symbol *, long ac, atom *av)
{
    if (ac < 3 || !av)
        return;
    // Placed before the dispatch so that everything the outlets trigger runs inside the context.
    MidiContext context(&x->ob);
    auto *from = static_cast<object *>(atom_getobj(&av[0]));
    if (ac == 3)
        chan_input1(x, from, long(atom_getlong(&av[1])), long(atom_getlong(&av[2])));
    else
        chan_input2(x, from, long(atom_getlong(&av[1])), long(atom_getlong(&av[2])),
                    long(atom_getlong(&av[3])));
}

void chan_port_msg(midichanin *x, symbol *s)
{
    choose_port(x, s, 1);
}

void chan_dblclick(midichanin *x)
{
    choose_from_menu(x, 0, 1);
}

void chan_portdeleted(midichanin *x, sysmidi_port *port)
{
    replace_deleted(x, port, 1, false);
}

void chan_enumerate(midichanin *x, long *count, symbol ***items)
{
    enumerate_ports(0, load_port(x->port), 1, count, items);
}

// Decodes the menu built by chan_enumerate. Item 1 clears the port, item 2 does nothing, and ports
// start at item 3, so item 4 is the port at index 1. A change to that menu's layout must be made
// here too.
void chan_itemchosen(midichanin *x, long item)
{
    if (item == 1)
        store_port(x->port, nullptr);
    else if (item >= 3)
        if (sysmidi_port *p = sysmidi_indextoport(item - 3, 1))
            store_port(x->port, p);
}

// The result is KIV_ERR_NONE even when the name was ignored.
kiv_err chan_name_set(midichanin *x, object *, long ac, atom *av)
{
    // Channel input ignores it in a plug-in context.
    if (!x->pluginterface)
        set_name(x, ac, av, 1);
    return KIV_ERR_NONE;
}

// --------------------------------------------------------------- raw input

void raw_input(midirawin *x, symbol *, long ac, atom *av)
{
    if (ac < 3 || !av)
        return;
    MidiContext context(&x->ob);
    if (!x->enabled)
        return;
    sysmidi_port *p = port_or_ask(x, true);
    // A raw box without a port passes nothing on, unlike a channel box, which then listens to all
    // ports.
    if (!p || atom_getobj(&av[0]) != static_cast<void *>(p))
        return;
    // The bytes travel as a pointer inside an atom, with the length in the next one. They are read
    // during this call and not kept. Unsigned type matters: 0xF0 must leave as 240, not as a
    // negative number.
    auto *bytes = reinterpret_cast<unsigned char *>(atom_getobj(&av[1]));
    long len = long(atom_getlong(&av[2]));
    for (long i = 0; bytes && i < len; ++i)
        outlet_int(x->outlet, bytes[i]);
}

void raw_port_msg(midirawin *x, symbol *s)
{
    // Only a choice that succeeded ends selection by number; a failed one leaves the flag as it
    // was.
    if (choose_port(x, s, 1) >= 0)
        x->bynumber = 0;
}

void raw_dblclick(midirawin *x)
{
    choose_from_menu(x, 1, 1);
}

void raw_portdeleted(midirawin *x, sysmidi_port *port)
{
    replace_deleted(x, port, 1, false);
}

void raw_enumerate(midirawin *x, long *count, symbol ***items)
{
    // In a plug-in context count and items are left untouched, so the menu gets no ports from
    // here.
    if (!x->pluginterface)
        enumerate_ports(1, load_port(x->port), 1, count, items);
}

void raw_itemchosen(midirawin *x, long item)
{
    // This menu has no entries ahead of the ports, so item 1 is the port at index 0, in contrast
    // to the channel boxes.
    if (sysmidi_port *p = sysmidi_indextoport(item - 1, 1))
        store_port(x->port, p);
}

kiv_err raw_name_set(midirawin *x, object *, long ac, atom *av)
{
    set_name(x, ac, av, 1);
    return KIV_ERR_NONE;
}

} // namespace

extern "C" {

// Installs the handlers shared by the channel input classes. The "input" list handler is added for
// all of them, while the direct "input2" call exists only where the class has two data values.
void stdin_addmethods(kivclass *c, long twovalues)
{
    class_addmethod(c, as_method(enable_msg<midichanin>), "enable", A_LONG, 0);
    class_addmethod(c, as_method(chan_port_msg), "port", A_SYM, 0);
    class_addmethod(c, as_method(chan_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(anything_msg<midichanin, chan_port_msg>), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(chan_input1), "input1", A_CANT, 0);
    class_addmethod(c, as_method(chan_input), "input", A_GIMME, 0);
    if (twovalues)
        class_addmethod(c, as_method(chan_input2), "input2", A_CANT, 0);
    class_addmethod(c, as_method(chan_portdeleted), "inportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(chan_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(chan_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    add_name_attribute(c, as_method(get_name<midichanin>), as_method(chan_name_set));
}

// Sets up a freshly allocated box in a fixed order: port, channel, outlets, then the subscription.
// match and numberfirst get defaults here, so callers change them afterwards.
void stdin_new(midichanin *x, long portid, long channel, long abbrev, long found, long secondoutlet)
{
    if (!x)
        return;
    sysmidi_openports();
    x->pluginterface = plugin_interface(&x->ob);
    sysmidi_port *p = nullptr;
    // In a plug-in context no port is looked up and the channel is kept as typed.
    if (!x->pluginterface && found) {
        p = sysmidi_idtoport(portid, 1);
        // A channel on a named port is stored with the port's offset. Channel 3 on a port at
        // offset 16 becomes ((3 - 1) % 16) + 16 + 1 = 19. A missing port or a channel out of range
        // gives 0, meaning all channels.
        channel = (p && channel >= 1 && channel <= sysmidi_inchans())
                      ? ((channel - 1) % kChannelsPerPort) + port_offset(p) + 1
                      : 0;
    }
    store_port(x->port, p);
    x->channel = channel;
    x->enabled = 1;
    x->match = -1;
    // Outlets are created from right to left, so channel, second and main must stay in this order.
    // The channel outlet exists only when no single channel was chosen, and chan_pass uses its
    // presence as the sign to let every channel through.
    x->chanout = (channel <= 0 || channel > sysmidi_inchans()) ? intout(x) : nullptr;
    x->secondout = secondoutlet ? intout(x) : nullptr;
    x->mainout = intout(x);
    x->abbrev = char(abbrev);
    x->numberfirst = 0;
    // The binding is the class's; a class of another name (an external's)
    // listens to notes.
    static const char *const kClasses[] = {"notein", "polyin", "ctlin", "pgmin", "touchin", "bendin"};
    x->kind = 0;
    for (long k = 0; k < 6; ++k)
        if (object_classname(x) == gensym(kClasses[k]))
            x->kind = k;
    // For "ctlin" this makes "##stdin_ctlin##". Subscribing comes last so that an arriving message
    // finds the outlets in place.
    std::string binding = std::string("##stdin_") + kClasses[x->kind] + "##";
    subscribe(&x->ob, binding.c_str(), x->binding, x->scheduler);
}

// A value of 0 or more restricts two-value input to that number; any negative value removes the
// restriction.
void stdin_setmatch(midichanin *x, long value)
{
    if (x)
        x->match = value;
}

void stdin_free(midichanin *x)
{
    if (x)
        unsubscribe(&x->ob, x->binding, x->scheduler);
}

void midiin_addmethods(kivclass *c)
{
    class_addmethod(c, as_method(enable_msg<midirawin>), "enable", A_LONG, 0);
    class_addmethod(c, as_method(raw_port_msg), "port", A_SYM, 0);
    class_addmethod(c, as_method(raw_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(anything_msg<midirawin, raw_port_msg>), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(raw_portdeleted), "inportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(raw_input), "input", A_GIMME, 0);
    class_addmethod(c, as_method(raw_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(raw_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    add_name_attribute(c, as_method(get_name<midirawin>), as_method(raw_name_set));
}

// Picks the port from one of three sources in order: the plug-in, a port named in the arguments,
// or a port number. bynumber records whether the number was used.
void midiin_setup(midirawin *x, long portid, long number, long abbrev, long found)
{
    if (!x)
        return;
    sysmidi_openports();
    x->pluginterface = plugin_interface(&x->ob);
    sysmidi_port *p = nullptr;
    if (x->pluginterface) {
        p = plugin_port(x->pluginterface, true);
    } else if (found) {
        p = sysmidi_idtoport(portid, 1);
        x->bynumber = 0;
    } else {
        // A port number past any port's offset (or below 0) finds none.
        const bool in_range = number >= 0 && number <= LONG_MAX / kChannelsPerPort;
        // The range test comes before the multiplication, which could otherwise overflow. With 16
        // channels to a port, number 2 looks for the port at offset 32, and a missing number, read
        // as 0, for the one at offset 0.
        p = in_range ? sysmidi_offsettoport(kChannelsPerPort * number, 1) : nullptr;
        x->bynumber = 1;
    }
    store_port(x->port, p);
    x->enabled = 1;
    x->portnumber = int16_t(number);
    x->abbrev = char(abbrev);
    x->outlet = intout(x);
    static const char *const kClasses[] = {"midiin", "rtin", "sysexin"};
    // A class with any other name listens to the "midiin" binding.
    const char *name = kClasses[0];
    for (const char *k : kClasses)
        if (object_classname(x) == gensym(k))
            name = k;
    // The temporary string lives until the call returns, long enough for subscribe to turn it into
    // a symbol. As in stdin_new, the outlet is made before this point.
    subscribe(&x->ob, (std::string("##midiin_") + name + "##").c_str(), x->binding, x->scheduler);
}

void midiin_free(midirawin *x)
{
    if (x)
        unsubscribe(&x->ob, x->binding, x->scheduler);
}

} // extern "C"
