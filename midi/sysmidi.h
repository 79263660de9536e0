/*
 * The MIDI manager "sysmidi": the one object through which MIDI enters and
 * leaves Kiv. It loads the MIDI drivers, keeps the ordered lists of input
 * and output ports they register (sysmidi_port, kernel/sched.h), gives each
 * port a letter and a channel offset, keeps each driver's port settings in
 * the preference file "midi@<driver>.txt", hands outgoing bytes to a
 * port's driver, and owns the packet ring through which drivers deliver
 * incoming MIDI to the scheduler and the fan-out to the MIDI input objects.
 *
 * The manager is a nobox object of class "sysmidi" bound to "#SM". Drivers
 * are objects whose first fields follow sysmidi_driver; built-in driver
 * classes (sysmidi_register_builtin) are tried first, then the shared
 * objects in the application's own "mididrivers" folder. Every function of
 * this header is C and exported to loaded drivers.
 *
 * Threads: messages, lookups, creation and deletion run on the main thread
 * (lookups may run on a scheduler thread too: the lists lock themselves).
 * Drivers call sysmidi_enqbigpacket from their own threads; the thread that
 * polls the global scheduler takes packets out (sysmidi_rcvpacket).
 * sysmidi_sendbytes runs on the sending object's thread.
 */
#ifndef KIV_MIDI_SYSMIDI_H
#define KIV_MIDI_SYSMIDI_H

#include "kernel/kivtypes.h"
#include "kernel/sched.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The packet ring: records start before the wrap limit and may run this
 * far past it, so the buffer holds capacity + slack bytes. */
#define SYSMIDI_RING_CAPACITY 150000
#define SYSMIDI_RING_SLACK 300

/* Creation flags of sysmidi_createport. */
enum {
    SYSMIDI_PORT_ENABLED = 1,   /* the port passes packets */
    SYSMIDI_PORT_ONREQUEST = 2, /* made by "createinport"/"createoutport" */
    SYSMIDI_PORT_SAVED = 4      /* its settings go to the preference file */
};

/* The stamp flag of a ring record: no time stored, the reader stamps it. */
#define SYSMIDI_STAMP_AT_READ 0x80

/* A driver's send function: transmits one message on the port. Called on
 * the sending object's thread (the main thread or a scheduler thread). */
typedef void (*sysmidi_sendfn)(object *driver, sysmidi_port *port, long count, long status,
                               long data1, long data2);

/* The fields the manager reads of every driver object, at fixed offsets
 * (drivers built apart from Kiv rely on them). */
typedef struct sysmidi_driver {
    object ob;              /*  0 */
    symbol *name;           /* 32 the driver's name ("alsamidi") */
    char available;         /* 40 set non-zero by "mididriverinfo" when it can run */
    char reserved[7];
    sysmidi_sendfn send;    /* 48 */
} sysmidi_driver;

/* ------------------------------------------------------------- start, stop */

/* Registers a built-in driver class: setup registers the nobox class of
 * that name; sysmidi_init tries built-in drivers before the "mididrivers"
 * folder, in registration order. A name registered again replaces its
 * setup. Main thread, before sysmidi_init. */
void sysmidi_register_builtin(const char *name, void (*setup)(void));

/* Forgets every built-in driver registration. */
void sysmidi_clear_builtins(void);

/* Start-up step: installs the MIDI hooks of the kernel (kernel/hooks.h). */
void sysmidi_installhooks(void);

/* Makes the manager (once while it lives): the ring, the lists, the
 * drivers and their preference files. Without any driver posts "No midi
 * driver folder or default driver" and runs without ports. Main thread. */
void sysmidi_init(void);

/* Writes every driver's preference file, sends "stop" to every driver and
 * ends the manager: drivers, ports (retired ones too) and the ring are
 * freed and "#SM" is unbound, so that sysmidi_init can start afresh. Call
 * it after the thread that polls has stopped (the scheduler's close does).
 * Main thread. */
void sysmidi_stop(void);

/* The manager or null. */
object *sysmidi_getinstance(void);

/* 1 when the manager exists and holds a driver. */
long sysmidi_hasdriver(void);
long sysmidi_usingdriver(void);

/* Sends "openports" to every driver, once while the manager lives. */
void sysmidi_openports(void);

/* ----------------------------------------------------------------- ports */

/* A new port record appended to the input (isinput non-zero) or output
 * list: name, driver, refnum and id stored, letter and offset 0, flags
 * from SYSMIDI_PORT_*, the rest zero. Null without a manager or memory.
 * The manager owns it. Main thread (a driver's "setup" or later). */
sysmidi_port *sysmidi_createport(long id, void *refnum, symbol *name, object *driver, long isinput,
                                 long flags);

/* Takes every port marked for deletion out of the list: every object of
 * every patcher of the top-level windows (subpatchers too) that has
 * "inportdeleted" / "outportdeleted" is called with the port; then the
 * port is retired: its driver field is cleared (sends do nothing, its
 * packets are dropped) and the record stays allocated until sysmidi_stop,
 * since other threads may still hold it. Main thread. */
void sysmidi_deletemarked(long isinput);

/* Lookups: the first port of the list that matches, or null (also without
 * a manager). idtoport, data1toport and indextoname count marked ports;
 * indextoport and porttoindex (-1 when absent) count only unmarked ones.
 * nametoport_flags with substring non-zero matches an unmarked port whose
 * name contains the text. */
sysmidi_port *sysmidi_idtoport(long id, long isinput);
sysmidi_port *sysmidi_data1toport(void *data1, long isinput);
sysmidi_port *sysmidi_nametoport(symbol *name, long isinput);
sysmidi_port *sysmidi_nametoport_flags(symbol *name, long isinput, long substring);
sysmidi_port *sysmidi_abbrevtoport(long abbrev, long isinput);
sysmidi_port *sysmidi_offsettoport(long offset, long isinput);
sysmidi_port *sysmidi_indextoport(long index, long isinput);
long sysmidi_porttoindex(sysmidi_port *port, long isinput);
symbol *sysmidi_indextoname(long index, long isinput);

/* The offset of the port with that id; 0 when there is none. */
long sysmidi_idtooffset(long id, long isinput);

/* A port named by a box argument: the port of exactly that name, else
 * for a one-letter name the port with that letter (*abbrev = its number);
 * *found 1 for both. Else the first port's id with *found 0, -1 on an
 * empty list; 0 without a manager. */
long sysmidi_parseport(symbol *name, long isinput, long *abbrev, long *found);

/* 1, 2, 3 ... for the life of the process. */
long sysmidi_uniqueid(void);

/* Calls fn(port, arg) for every port of the list, marked ones too. */
void sysmidi_iterate(void (*fn)(sysmidi_port *port, void *arg), void *arg, long isinput);

/* Number of ports in the list (marked too); 1 without a manager. */
long sysmidi_numinports(void);
long sysmidi_numoutports(void);

/* 16 x the number of ports of the list; 16 without a manager. */
long sysmidi_inchans(void);
long sysmidi_outchans(void);

/* Stores the flag (0 or 1) as the port's enabled byte and calls its
 * driver's "portenable" with the port and the previous value. */
void sysmidi_doportenable(sysmidi_port *port, long flag);

/* The port's name, or "<name> (disabled)" for a port not enabled. */
symbol *sysmidi_getportname_decorated(sysmidi_port *port);

/* Calls the port's driver's send function; nothing without a manager or
 * for a port whose driver is gone (retired). Any thread. */
void sysmidi_sendbytes(sysmidi_port *port, long count, long status, long data1, long data2);

/* Posts the port lists (and the packets dropped so far). */
void sysmidi_listinfo(void);

/* ------------------------------------------------------------------ menus */

/* The port menu at the pointer: with menu flags bit 0 clear, "All Devices
 * by Channel" first. 1 with *port set (null for that item) when an item
 * was chosen; 0 when dismissed, without a manager or ports. Main thread. */
long sysmidi_inputdialog(symbol *classname, long flags, sysmidi_port **port);
long sysmidi_outputdialog(symbol *classname, long flags, sysmidi_port **port);

/* The items of an object's port menu: "-", then (unless flags bit 0)
 * "All Devices by Channel" and "-", then every unmarked port's decorated
 * name; the current one prefixed "!". *items is a new array the caller
 * frees with sysmem_freeptr. Outs untouched for an empty list. */
void sysmidi_listportitems(long flags, sysmidi_port *current, long isinput, long *count,
                           symbol ***items);

/* ------------------------------------------------------------ the ring */

/* Puts one received packet into the ring (any driver thread): stamped at
 * read when stampatread is non-zero, else with time (ms of the global
 * scheduler's clock). Packets of a disabled port are ignored; a packet
 * without bytes, longer than the ring, of a retired port, or that finds
 * no room, is dropped whole and counted. Wakes the timer thread. */
void sysmidi_enqbigpacket(sysmidi_port *port, const unsigned char *bytes, long len,
                          long stampatread, double time);

/* Takes the oldest packet: 0 with the outs set, -1 when the ring is empty
 * or there is no manager. The bytes point into the ring and stay reserved
 * until the next call. Packets of ports retired meanwhile are skipped and
 * counted as dropped. The thread that polls the global scheduler. */
long sysmidi_rcvpacket(sysmidi_port **port, unsigned char **bytes, double *time, long *len);

/* 1 when the ring holds an unread packet: a hint, read without the lock. */
long sysmidi_haspacket(void);

/* Packets dropped since the manager was made. */
long sysmidi_getdrops(void);

/* -------------------------------------------------------------- fan-out */

/* Sends one channel message through its binding ("##stdin_notein##" ...)
 * as "input" with the port, the data and the channel from 1, reading kind
 * and channel from the port record; bytes and len are the data bytes. A
 * message missing data bytes, a system message, or a binding nobody made
 * sends nothing. */
void stdin_sendinput(object *sched, sysmidi_port *port, unsigned char *bytes, long len);

/* Sends a copy of the bytes as "input" with the port, the copy and the
 * length through "##midiin_rtin##" (point 1), "##midiin_midiin##" (2) or
 * "##midiin_sysexin##" (3); the copy is freed once the last receiver,
 * queued ones too, has it. Other points, or no binding: nothing. */
void midiin_sendinput(long point, object *sched, sysmidi_port *port, unsigned char *bytes,
                      long len);

#ifdef __cplusplus
}
#endif

#endif
