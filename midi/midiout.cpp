// The output cores: channel messages ("noteout" ...) and raw bytes
// ("midiout") to a port's driver.
#include "midi/midiobjects.h"
#include "midi/midiobjects_internal.h"
#include "midi/sysmidi_internal.h"

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/inlet.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/typedcall.h"

#include <algorithm>

using namespace kiv::midi;
using kiv::as_method;

namespace {

// ---------------------------------------------------------- channel output

// The port of the object's channel, when the channel chooses it.
void follow_channel(midichanout *x)
{
    // A port picked by name, letter or menu makes portfixed nonzero, and a plug-in interface names
    // the port itself, so in both cases a new channel leaves the port alone. Otherwise channel 17
    // gives offset 16 * ((17 - 1) / 16) = 16, and the port found at that offset is stored.
    if (!x->portfixed && !x->pluginterface)
        store_port(x->port, sysmidi_offsettoport(channel_offset(x->channel), 0));
}

void out_float(midichanout *x, double value)
{
    // Goes back through the object's "int" message by name. stdout_addmethods registers no "int",
    // so the class that uses the core has to supply one.
    object_method_long(x, gensym("int"), atom_long(value), nullptr);
}

void out_port_msg(midichanout *x, symbol *s)
{
    long id = choose_port(x, s, 0);
    // One is added so that id 0 also counts as a chosen port: follow_channel tests portfixed for
    // zero. A result of -1 means choose_port changed nothing.
    if (id >= 0)
        x->portfixed = id + 1;
}

void out_dblclick(midichanout *x)
{
    // Flags 0 keep the "All Devices by Channel" item. A choice that leaves the port null clears
    // portfixed, and stdout_int then looks the port up from the channel.
    if (choose_from_menu(x, 0, 0))
        x->portfixed = load_port(x->port) ? 1 : 0;
}

void out_portdeleted(midichanout *x, sysmidi_port *port)
{
    // With false, an object in a plug-in context drops to a null port, and port_or_ask asks the
    // interface again at the next value.
    replace_deleted(x, port, 0, false);
}

void out_enumerate(midichanout *x, long *count, symbol ***items)
{
    enumerate_ports(0, load_port(x->port), 0, count, items);
}

void out_itemchosen(midichanout *x, long item)
{
    // Item 1 hands the choice back to the channel: the port stays null until the next stdout_chan
    // or stdout_int looks it up. Item 2 does nothing, and ports start at item 3, so item 5 is port
    // index 2.
    if (item == 1) {
        store_port(x->port, nullptr);
        x->portfixed = 0;
    } else if (item >= 3) {
        if (sysmidi_port *p = sysmidi_indextoport(item - 3, 0)) {
            store_port(x->port, p);
            x->portfixed = 1;
        }
    }
}

kiv_err out_name_set(midichanout *x, object *, long ac, atom *av)
{
    if (sysmidi_port *p = set_name(x, ac, av, 0))
        x->portfixed = p->id + 1;
    // Also the answer when no port name matched; port and portfixed then keep their values.
    return KIV_ERR_NONE;
}

// ------------------------------------------------------------------ midiout

void rawout_int(midirawout *x, long value)
{
    if (!x->enabled)
        return;
    // A byte with no port to go to is dropped. The value is not limited to 0-127 as in stdout_int,
    // because raw status bytes lie above that range.
    if (sysmidi_port *p = port_or_ask(x, false))
        sysmidi_sendbytes(p, 1, value, 0, 0);
}

void rawout_float(midirawout *x, double value)
{
    rawout_int(x, long(value));
}

void rawout_list(midirawout *x, symbol *, long ac, atom *av)
{
    // Each integer goes out as its own one-byte send, in list order, with the enabled flag and the
    // port checked again every time. Atoms of other types are skipped.
    for (long i = 0; i < ac; ++i)
        if (av[i].type == A_LONG)
            rawout_int(x, long(av[i].value.integer));
}

void rawout_port_msg(midirawout *x, symbol *s)
{
    choose_port(x, s, 0);
}

void rawout_assist(midirawout *, void *, long kind, long index, char *dst)
{
    static const char *const kInlet[] = {" Raw MIDI Messages"};
    if (kind == 1)
        assist_from(dst, kInlet, 1, index);
}

void rawout_dblclick(midirawout *x)
{
    // Flag 1 leaves out the choice by channel, since raw bytes come with no channel to pick a port
    // by.
    choose_from_menu(x, 1, 0);
}

void rawout_info(midirawout *)
{
    if (sysmidi_hasdriver())
        sysmidi_listinfo();
}

void rawout_portdeleted(midirawout *x, sysmidi_port *port)
{
    // "midiout" replaces a deleted port in a plug-in context too.
    replace_deleted(x, port, 0, true);
}

void rawout_enumerate(midirawout *x, long *count, symbol ***items)
{
    enumerate_ports(1, load_port(x->port), 0, count, items);
}

void rawout_itemchosen(midirawout *x, long item)
{
    // Ports start at item 1 here, not at item 3 as in out_itemchosen, because the list was made
    // with flag 1. An index without a port changes nothing.
    if (sysmidi_port *p = sysmidi_indextoport(item - 1, 0))
        store_port(x->port, p);
}

kiv_err rawout_name_set(midirawout *x, object *, long ac, atom *av)
{
    set_name(x, ac, av, 0);
    return KIV_ERR_NONE;
}

kivclass *s_midiout = nullptr;

void *midiout_make(long portid, long, long, long, long abbrev, long)
{
    auto *x = reinterpret_cast<midirawout *>(object_alloc(s_midiout));
    if (!x)
        return nullptr;
    sysmidi_openports();
    x->pluginterface = plugin_interface(&x->ob);
    sysmidi_port *p = nullptr;
    // In a plug-in context the port stays null and the first byte sent makes port_or_ask fetch it.
    // Otherwise id 0 means no port was asked for, and the port with offset 0 is taken.
    if (!x->pluginterface)
        p = portid != 0 ? sysmidi_idtoport(portid, 0) : sysmidi_offsettoport(0, 0);
    store_port(x->port, p);
    x->enabled = 1;
    x->abbrev = int16_t(abbrev);
    // Comes after port and abbrev are set, because replace_deleted reads both when a port is
    // deleted. midiout_free undoes it.
    sysmidi_addclient(&x->ob);
    return x;
}

void *midiout_new(symbol *s, long ac, atom *av)
{
    return getmidiargs(midiout_make, 0, s, ac, av);
}

void midiout_free(midirawout *x)
{
    sysmidi_removeclient(&x->ob);
}

} // namespace

void kiv::midi::chanout_free(midichanout *x)
{
    sysmidi_removeclient(&x->ob);
}

extern "C" {

void stdout_addmethods(kivclass *c, long threeinlets)
{
    // Has to agree with the extrainlets given to stdout_setup: "in1" carries the data byte when
    // there are two extra inlets, but the channel when there is one.
    if (threeinlets) {
        class_addmethod(c, as_method(stdout_chan), "in2", A_LONG, 0);
        class_addmethod(c, as_method(stdout_data), "in1", A_LONG, 0);
    } else {
        class_addmethod(c, as_method(stdout_chan), "in1", A_LONG, 0);
    }
    class_addmethod(c, as_method(out_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(enable_msg<midichanout>), "enable", A_LONG, 0);
    class_addmethod(c, as_method(out_port_msg), "port", A_SYM, 0);
    class_addmethod(c, as_method(out_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(anything_msg<midichanout, out_port_msg>), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(out_portdeleted), "outportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(out_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(out_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    add_name_attribute(c, as_method(get_name<midichanout>), as_method(out_name_set));
}

void stdout_setup(midichanout *x, long portid, long channel, long abbrev, long found,
                  long statuskind, long valuelast, long bytecount, long extrainlets)
{
    if (!x)
        return;
    sysmidi_openports();
    x->pluginterface = plugin_interface(&x->ob);
    if (!x->pluginterface) {
        x->portfixed = found;
        // Null is provisional: with portfixed 0, stdout_chan below fills in the port from the
        // channel.
        store_port(x->port, found ? sysmidi_idtoport(portid, 0) : nullptr);
    }
    x->enabled = 1;
    x->bytecount = char(bytecount);
    x->statuskind = static_cast<unsigned char>(statuskind);
    x->valuelast = valuelast ? 1 : 0;
    x->data = 0;
    if (extrainlets >= 2) {
        intin(x, 2);
        intin(x, 1);
    } else {
        intin(x, 1);
    }
    // Has to follow the lines above: the status is built from statuskind, and follow_channel tests
    // portfixed and pluginterface.
    stdout_chan(x, channel);
    x->abbrev = char(abbrev);
    sysmidi_addclient(&x->ob);
}

void stdout_chan(midichanout *x, long channel)
{
    // The count first, then the floor: with no port the count is 0, and
    // channel 0 would make a status of the channel below.
    channel = std::min(channel, sysmidi_outchans());
    channel = std::max(channel, 1L);
    x->channel = channel;
    // With statuskind 0x90, channel 18 gives 0x90 + 17 % 16 = 0x91, the second channel of the port
    // with offset 16.
    x->status = int16_t(x->statuskind + (channel - 1) % kChannelsPerPort);
    follow_channel(x);
}

void stdout_data(midichanout *x, long value)
{
    x->data = int16_t(clamp_data(value));
}

void stdout_int(midichanout *x, long value)
{
    if (!x->enabled)
        return;
    sysmidi_port *p = port_or_ask(x, false);
    value = clamp_data(value);
    if (!p) {
        // The interface was asked and gave no port, so the value is dropped instead of going to a
        // port chosen by channel.
        if (x->pluginterface)
            return;
        p = sysmidi_offsettoport(channel_offset(x->channel), 0);
        if (!p)
            return;
        // Kept so that later values skip the lookup; a later channel change still replaces it
        // while portfixed is 0.
        store_port(x->port, p);
    }
    // With status 0x90, value 60 and held byte 100, valuelast 0 sends 0x90 60 100 and valuelast 1
    // sends 0x90 100 60. With a bytecount of 2 the last argument lies beyond the count.
    if (x->valuelast)
        sysmidi_sendbytes(p, x->bytecount, x->status, x->data, value);
    else
        sysmidi_sendbytes(p, x->bytecount, x->status, value, x->data);
}

void midiout_initclass(void)
{
    if (s_midiout)
        return;
    kivclass *c = class_new("midiout", as_method(midiout_new), as_method(midiout_free),
                            long(sizeof(midirawout)), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(rawout_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(rawout_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(enable_msg<midirawout>), "enable", A_LONG, 0);
    class_addmethod(c, as_method(rawout_port_msg), "port", A_SYM, 0);
    class_addmethod(c, as_method(rawout_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(rawout_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(rawout_info), "info", 0);
    class_addmethod(c, as_method(rawout_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(anything_msg<midirawout, rawout_port_msg>), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(rawout_portdeleted), "outportdeleted", A_CANT, 0);
    class_addmethod(c, as_method(rawout_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(rawout_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    add_name_attribute(c, as_method(get_name<midirawout>), as_method(rawout_name_set));
    class_register(gensym("box"), c);
    // Set last: midiout_make allocates from this class, and a non-null value makes later calls
    // return early.
    s_midiout = c;
}

} // extern "C"
