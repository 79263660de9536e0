/*
 * The MIDI boxes: "notein" "polyin" "ctlin" "pgmin" "touchin" "bendin"
 * (channel messages in), "midiin" "rtin" "sysexin" (raw bytes in),
 * "noteout" "polyout" "ctlout" "pgmout" "touchout" "bendout" (channel
 * messages out) and "midiout" (raw bytes out), and the three cores they
 * share, which external MIDI objects may use too.
 *
 * Every box finds its port one of three ways: a leading port argument or
 * "port" message (name or letter a-z, sysmidi_parseport), its channel
 * (absolute channels 1-16 belong to the port with offset 0, 17-32 to the
 * port with offset 16 ...), or, in a plug-in context, the patcher's
 * plug-in interface ("##pluginterface##", methods "midiinport" and
 * "midioutport", attribute "plugcontext", 2 = no plug-in context).
 *
 * Threads: objects are made and changed on the main thread; input arrives
 * on the scheduler that runs the MIDI dispatch; output runs on the sending
 * object's thread. The port field is written on the main thread and read
 * on the scheduler's: it is always accessed atomically, and a port is never
 * freed while the manager lives (a deleted one does nothing).
 */
#ifndef KIV_MIDI_MIDIOBJECTS_H
#define KIV_MIDI_MIDIOBJECTS_H

#include "kernel/kivtypes.h"
#include "kernel/sched.h"
#include "kernel/through.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A channel input object ("notein" ... "bendin"). */
typedef struct midichanin {
    object ob;
    sysmidi_port *port;        /* null: any port */
    long channel;              /* 0: every channel; else absolute (offset included) */
    void *mainout;             /* leftmost int outlet */
    void *secondout;           /* velocity, value, controller or key; or null */
    void *chanout;             /* channel outlet or null */
    char enabled;
    char abbrev;               /* letter number of the port argument */
    char numberfirst;          /* "ctlin", "polyin": second outlet takes data byte 1 */
    long match;                /* -1: every first data byte; else the one let through */
    object *pluginterface;     /* or null */
    through *binding;          /* "##stdin_notein##" ... */
    object *scheduler;         /* where the object listens */
    long kind;                 /* the class's row (internal) */
} midichanin;

/* A raw input object ("midiin", "rtin", "sysexin"). */
typedef struct midirawin {
    object ob;
    void *outlet;
    char enabled;
    sysmidi_port *port;
    int16_t portnumber;        /* the number argument: the port of offset 16 x n */
    char abbrev;
    int16_t bynumber;          /* 1 when chosen by the number argument */
    object *pluginterface;
    through *binding;
    object *scheduler;
} midirawin;

/* A channel output object ("noteout" ... "bendout"). */
typedef struct midichanout {
    object ob;
    int16_t status;            /* status kind + (channel - 1) mod 16 */
    int16_t data;              /* the held data byte, 0-127 */
    sysmidi_port *port;        /* null until chosen */
    long portfixed;            /* 0: the channel chooses the port */
    long channel;              /* 1 to the output channel count */
    char enabled;
    unsigned char statuskind;  /* 0x90, 0xA0 ... 0xE0 */
    char bytecount;            /* 3, or 2 */
    char valuelast;            /* 1: data byte first, the value last */
    char abbrev;
    object *pluginterface;
    long kind;                 /* the class's row (internal) */
} midichanout;

/* "midiout". */
typedef struct midirawout {
    object ob;
    sysmidi_port *port;
    char enabled;
    int16_t abbrev;
    object *pluginterface;
} midirawout;

/* Makes an object from a box's arguments: the arguments before the first
 * attribute name are read as an optional port symbol (name, letter, or a
 * "#n" placeholder standing for port id 1 when more than two arguments
 * precede the attributes) and at most two numbers ("#n" counts as 1); any
 * other atom among the numbers posts "<class>: bad argument" and makes
 * nothing. creator gets (port id, number 1, number 2, count of arguments
 * after the port symbol, letter number, found); the attribute arguments
 * are applied to what it makes. Main thread. */
typedef void *(*getmidiargs_creator)(long portid, long n1, long n2, long count, long abbrev,
                                     long found);
void *getmidiargs(getmidiargs_creator creator, long isinput, symbol *classname, long ac, atom *av);

/* Channel input core. stdin_addmethods adds the core's messages ("enable",
 * "port", "dblclick", "anything", "input", "inportdeleted", object menu,
 * attribute "name"; "input2" with twovalues). stdin_new fills an object
 * made with object_alloc: its port and channel, its outlets (channel
 * outlet when the channel is 0 or above sysmidi_inchans, second outlet
 * when asked) and its subscription to the binding of its class.
 * stdin_setmatch stores the number let through (-1: all). stdin_free
 * unsubscribes. */
void stdin_addmethods(kivclass *c, long twovalues);
void stdin_new(midichanin *x, long portid, long channel, long abbrev, long found, long secondoutlet);
void stdin_setmatch(midichanin *x, long value);
void stdin_free(midichanin *x);

/* Raw input core: the port is the one named (found) or the one with
 * offset 16 x number. */
void midiin_addmethods(kivclass *c);
void midiin_setup(midirawin *x, long portid, long number, long abbrev, long found);
void midiin_free(midirawin *x);

/* Channel output core. extrainlets is 2 ("in2" channel, "in1" data byte)
 * or 1 ("in1" channel). stdout_chan limits the channel to 1 ... the
 * output channel count (1 when there is no port) and, unless the port was
 * named, picks the port of the channel's offset. stdout_data limits the
 * held byte to 0-127. stdout_int sends the value (limited to 0-127) with
 * the held byte on the port. */
void stdout_addmethods(kivclass *c, long threeinlets);
void stdout_setup(midichanout *x, long portid, long channel, long abbrev, long found,
                  long statuskind, long valuelast, long bytecount, long extrainlets);
void stdout_int(midichanout *x, long value);
void stdout_data(midichanout *x, long value);
void stdout_chan(midichanout *x, long channel);

/* Start-up rows: register the box classes in "box". Main thread; later
 * calls do nothing. */
void notein_initclass(void);
void polyin_initclass(void);
void ctlin_initclass(void);
void pgmin_initclass(void);
void touchin_initclass(void);
void bendin_initclass(void);
void midiin_initclass(void);
void rtin_initclass(void);
void sysexin_initclass(void);
void noteout_initclass(void);
void polyout_initclass(void);
void ctlout_initclass(void);
void pgmout_initclass(void);
void touchout_initclass(void);
void bendout_initclass(void);
void midiout_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
