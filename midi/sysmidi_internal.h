// The manager's record and what its files share (C++ only; drivers see
// only midi/sysmidi.h).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "data/linklist.h"
#include "midi/sysmidi.h"

// The ring's byte layout of one record: port address, stamp flag, length,
// then the time when the flag is clear, then the bytes. A null port
// address is the wrap mark: the reader goes on at byte 0.
constexpr long kSysmidiRecordHeader = 17;
constexpr long kSysmidiRecordTimed = 25;
constexpr long kSysmidiRingBytes = SYSMIDI_RING_CAPACITY + SYSMIDI_RING_SLACK;

// A preference line about a port that did not register in this run: kept
// so that the next file still has it.
struct sysmidi_keptline {
    symbol *driver;
    bool input;
    symbol *port;
    std::vector<atom> atoms;   // the line after "#SM"
};

struct sysmidi_state {
    std::vector<sysmidi_port *> retired;
    std::vector<sysmidi_keptline> kept;
    // Names of ports deleted in this run (their kept lines go with them).
    std::vector<std::pair<bool, symbol *>> deleted;
};

// The manager (class "sysmidi"). Field order follows the record drivers
// know of; the ring positions are atomic since sysmidi_haspacket reads them
// without the lock.
struct sysmidi {
    object ob;
    int16_t inchans;
    int16_t outchans;
    long capacity;
    std::atomic<long> readpos;    // the next record to read
    std::atomic<long> writepos;   // where the next record goes
    long wraplimit;
    unsigned char *ring;
    _linklist *drivers;
    _linklist *inports;
    _linklist *outports;
    int16_t portsopened;
    // The start of the record handed out last: the writer keeps off it
    // until the next take, since its bytes are being dispatched.
    long freepos;
    std::atomic<long> drops;
    sysmidi_state *state;
};

// The manager while it lives (also the thing of "#SM").
sysmidi *sysmidi_manager();

// The list of input or output ports.
inline _linklist *sysmidi_list(sysmidi *x, long isinput)
{
    return isinput ? x->inports : x->outports;
}

// The ports of a list in order, taken under the list's lock.
std::vector<sysmidi_port *> sysmidi_ports(sysmidi *x, long isinput);

// The ring's part of making and ending the manager.
bool sysmidi_ring_make(sysmidi *x);
void sysmidi_ring_free(sysmidi *x);

// The driver whose preference file is being read, or null.
object *sysmidi_reading_driver();

// Objects that hold ports (Kiv's MIDI boxes) are told of deleted ports
// also when no window shows their patcher: a patcher loaded without one
// would otherwise keep a dead port. Any thread.
void sysmidi_addclient(object *x);
void sysmidi_removeclient(object *x);

// Counts one packet (or output event) lost by a driver.
void sysmidi_countdrop();
