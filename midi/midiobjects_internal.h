// What the MIDI box cores share (C++ only).
#pragma once

#include <atomic>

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

} // namespace kiv::midi
