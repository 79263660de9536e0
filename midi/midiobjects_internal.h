// What the MIDI box cores share (C++ only).
#pragma once

#include <atomic>

#include "kernel/object.h"

#include "midi/midiobjects.h"
#include "midi/sysmidi.h"

namespace kiv::midi {

constexpr long kChannelsPerPort = 16;
constexpr long kDataMax = 127;
// Answered by a plug-in interface's "plugcontext" outside any plug-in.
constexpr long kNoPlugContext = 2;

// A port field read on the scheduler's thread while the main thread may
// change it.
inline sysmidi_port *load_port(sysmidi_port *const &field)
{
    return std::atomic_ref<sysmidi_port *>(const_cast<sysmidi_port *&>(field))
        .load(std::memory_order_acquire);
}
inline void store_port(sysmidi_port *&field, sysmidi_port *p)
{
    std::atomic_ref<sysmidi_port *>(field).store(p, std::memory_order_release);
}

inline long port_offset(sysmidi_port *p)
{
    return p ? std::atomic_ref<int16_t>(p->channeloffset).load(std::memory_order_relaxed) : 0;
}

inline long clamp_data(long v)
{
    return v < 0 ? 0 : v > kDataMax ? kDataMax : v;
}

// The offset of the port an absolute channel (from 1) belongs to.
inline long channel_offset(long channel)
{
    return kChannelsPerPort * ((channel - 1) / kChannelsPerPort);
}

// The patcher's plug-in interface when the object is in a plug-in
// context, else null.
object *plugin_interface(object *x);

// Whether the interface still says it is in a plug-in context.
bool plugin_active(object *pi);

// The port the interface answers to "midiinport" / "midioutport".
sysmidi_port *plugin_port(object *pi, bool input);

// The port that takes the place of a deleted one: the port with the same
// letter, else the first unmarked port, else null.
sysmidi_port *replacement_port(long abbrev, long isinput);

// Adds the attribute "name" (a port name; no storage of its own) with
// the core's getter and setter.
void add_name_attribute(kivclass *c, method get, method set);

// The "name" getter's answer: the port's name, or the empty symbol.
kiv_err name_get(sysmidi_port *port, long *ac, atom **av);

// The unmarked port whose name contains the setter's text, or null.
sysmidi_port *name_lookup(long ac, atom *av, long isinput);

// The assist texts of the classes are translated; writes texts[index]
// when it exists.
void assist_from(char *dst, const char *const *texts, long count, long index);

// The channel output classes' free method: the object stops hearing of
// deleted ports.
void chanout_free(midichanout *x);

// The object menu: the items of sysmidi_listportitems.
void enumerate_ports(long flags, sysmidi_port *current, long isinput, long *count, symbol ***items);

// What the cores do alike over their records (each has the fields port,
// abbrev and pluginterface).

// The object's port, asked of the plug-in interface when it has none: the
// input cores ask only while the interface is in a plug-in context.
template <typename T>
sysmidi_port *port_or_ask(T *x, bool input)
{
    sysmidi_port *p = load_port(x->port);
    if (!p && x->pluginterface && (!input || plugin_active(x->pluginterface))) {
        p = plugin_port(x->pluginterface, input);
        store_port(x->port, p);
    }
    return p;
}

// "enable": 0 stops input or output, anything else lets it through.
template <typename T>
void enable_msg(T *x, long flag)
{
    x->enabled = flag ? 1 : 0;
}

// Any other selector names a port, as "port" does (Port is the core's
// "port" method).
template <typename T, void (*Port)(T *, symbol *)>
void anything_msg(T *x, symbol *s, long, atom *)
{
    Port(x, s);
}

// "port" and any other selector: the port of that name or letter, with
// its letter. The id, or -1 when none was found (or in a plug-in context:
// nothing changes).
template <typename T>
long choose_port(T *x, symbol *s, long isinput)
{
    if (x->pluginterface || !s)
        return -1;
    long abbrev = 0, found = 0;
    long id = sysmidi_parseport(s, isinput, &abbrev, &found);
    if (!found)
        return -1;
    store_port(x->port, sysmidi_idtoport(id, isinput));
    x->abbrev = static_cast<decltype(x->abbrev)>(abbrev);
    return id;
}

// A double-click: the port menu (menu flags bit 0 leaves out "All Devices
// by Channel"); true with the port set when an item was chosen.
template <typename T>
bool choose_from_menu(T *x, long flags, long isinput)
{
    if (x->pluginterface)
        return false;
    sysmidi_port *p = load_port(x->port);
    symbol *cls = object_classname(x);
    long chosen = isinput ? sysmidi_inputdialog(cls, flags, &p) : sysmidi_outputdialog(cls, flags, &p);
    if (chosen)
        store_port(x->port, p);
    return chosen != 0;
}

// "inportdeleted" / "outportdeleted": a deleted port gives way to the port
// with its letter, else the first; in a plug-in context to none unless
// replaced there too.
template <typename T>
void replace_deleted(T *x, sysmidi_port *port, long isinput, bool inplugin)
{
    if (!port || load_port(x->port) != port)
        return;
    store_port(x->port, x->pluginterface && !inplugin ? nullptr : replacement_port(x->abbrev, isinput));
}

// The attribute "name".
template <typename T>
kiv_err get_name(T *x, object *, long *ac, atom **av)
{
    return name_get(load_port(x->port), ac, av);
}

template <typename T>
sysmidi_port *set_name(T *x, long ac, atom *av, long isinput)
{
    sysmidi_port *p = name_lookup(ac, av, isinput);
    if (p) {
        store_port(x->port, p);
        x->abbrev = static_cast<decltype(x->abbrev)>(p->abbrev);
    }
    return p;
}

} // namespace kiv::midi
