/*
 * Transports: named musical time lines. A transport turns the time of its
 * scheduler (milliseconds) into ticks at a tempo, counts bars, beats and
 * units in a time signature, and runs or stands still. Objects find
 * transports by name; "internal" (also the empty symbol and "<default>")
 * is the default one. There is one transport per name and scheduler.
 *
 * Where a transport's time comes from is its clock source. "internal"
 * keeps time from the scheduler's clock; any other source is a named
 * record whose functions a provider outside Kiv fills in, and which tells
 * its transports of starts, stops, tempo changes, jumps and signature
 * changes by notifications ("updatestate", "tempo", "seek",
 * "timesigchanged"). The global transport also keeps the host sync
 * record, bound as the thing of "##plugsync_host##".
 *
 * Time units (params/itm_units.cpp): time values are written as atoms in
 * one of eight units; itm_parse reads them into ticks and milliseconds,
 * itm_format writes them back.
 *
 * Threads: a transport is changed on its scheduler's thread. Its running
 * state, sync position and time, tempo, rates, time signature and
 * signature origin are published together under a sequence counter, so
 * the reading functions (itm_getticks, itm_getstate, itm_gettempo,
 * itm_gettimesignature, the conversions, the sync record's refresh) may
 * be called from any thread and never see a position of one tempo with a
 * time of another. Finding, referencing and freeing transports may be
 * done from any thread.
 */
#ifndef KIV_PARAMS_ITM_H
#define KIV_PARAMS_ITM_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;
struct _hashtab;
struct kiv_clock;
struct _itm;

/* Ticks per quarter note at start (itm_setresolution changes it). */
#define ITM_RESOLUTION_DEFAULT 480
/* What a tempo or sample rate not above 0 reads as. */
#define ITM_TEMPO_DEFAULT 120.0
#define ITM_SR_DEFAULT 44100.0
/* The tempo of a named clock source that no provider has filled in. */
#define ITM_SOURCE_TEMPO_DEFAULT 127.0
/* Tempos above this are refused: at 480 ticks a beat it is 800 ticks a
 * millisecond, beyond any musical use, and it keeps event clocks from
 * being re-armed without end. */
#define ITM_TEMPO_MAX 100000.0
/* Time-signature numbers are kept within 1..ITM_TIMESIG_MAX (a 0 would
 * make a bar or a beat of no ticks, or a beat of infinite length). */
#define ITM_TIMESIG_MAX 1024
/* The most regular events one wake-up runs. */
#define ITM_EVENTLIMIT 300

/* The early tolerance of regular dispatch: an event due at most this many
 * ticks after the position runs in the same wake-up. */
#define ITM_EARLY_TICKS 3.0
/* A permanent clock that wakes at most this many ticks late runs as if on
 * time. */
#define ITM_PERM_LATE_TICKS 5.0
/* Permanent events within this many ticks of the position run. */
#define ITM_PERM_WINDOW_TICKS 1.0
/* The longest a transport's kernel clocks are armed ahead (ms, 2^31). */
#define ITM_MAX_DELAY_MS 2147483648.0
/* The most atoms time_setvalue reads (selector included). */
#define TIME_MAX_ATOMS 64

/* Option bits of time values; reading and writing (itm_parse, itm_format)
 * use tf_position, tf_musicalonly, tf_clockonly, tf_nounit and
 * tf_nonnegative. */
enum {
    tf_position = 0x1,       /* bars.beats.units are a position, counted from 1
                                and from the signature origin; else a length */
    tf_musicalonly = 0x2,    /* the value is wanted in ticks */
    tf_clockonly = 0x4,      /* the value is wanted in milliseconds */
    tf_lookahead = 0x8,      /* class_time_addattr adds "lookahead" */
    tf_clock = 0x10,         /* time_new makes the kernel and tick clocks */
    tf_ownclock = 0x20,      /* the clocks call time_tick, which calls the
                                callback; class_time_addattr adds "defer" */
    tf_fixed = 0x40,         /* internal: the current unit is fixed */
    tf_permanent = 0x80,     /* the tick clock is a permanent event; setting
                                the value schedules it */
    tf_transportattr = 0x100,/* class_time_addattr adds "transport" */
    tf_eventlistattr = 0x200,/* class_time_addattr adds "eventlist" */
    tf_askowner = 0x400,     /* the owner is asked "canschedule" first */
    tf_fixednolisten = 0x800,/* (time_listen) a fixed value does not listen */
    tf_nounit = 0x1000,      /* writing leaves out the unit symbol */
    tf_frombbu = 0x2000,     /* internal: read as bars.beats.units */
    tf_nonnegative = 0x4000  /* a negative result reads as 0 */
};

/* Functions of a clock source, called with the source and the transport
 * asking. getticks writes the position in ticks into a double preset to 0;
 * getstate answers nonzero while running; gettempo writes beats per minute;
 * gettimesignature writes numerator and denominator; getsr writes the
 * sample rate (a double holding the caller's default). */
typedef void (*itm_getticks_fn)(void *source, struct _itm *x, double *ticks);
typedef long (*itm_getstate_fn)(void *source, struct _itm *x);
typedef void (*itm_gettempo_fn)(void *source, struct _itm *x, double *tempo);
typedef void (*itm_gettimesignature_fn)(void *source, struct _itm *x, long *num, long *denom);
typedef void (*itm_getsr_fn)(void *source, struct _itm *x, double *sr);

/* A clock source (class "itm_clocksource", "nobox"). Providers outside Kiv
 * fill the functions by offset: the layout is fixed (88 bytes). */
typedef struct _itm_clocksource {
    object ob;                                /*  0 */
    itm_getticks_fn getticks;                 /* 32 */
    itm_getstate_fn getstate;                 /* 40 */
    symbol *name;                             /* 48 */
    void *reserved;                           /* 56: 0 */
    itm_gettempo_fn gettempo;                 /* 64 */
    itm_gettimesignature_fn gettimesignature; /* 72 */
    itm_getsr_fn getsr;                       /* 80 */
} itm_clocksource;

struct _itm_plugsync;
typedef void (*itm_plugsync_refresh_fn)(struct _itm_plugsync *record);

/* The host sync record (128 bytes, owned by its transport), read by outside
 * code by offset. record->refresh(record) brings it up to date; refresh
 * and read it on one thread at a time. */
typedef struct _itm_plugsync {
    int64_t zero;                   /*   0: 0 */
    int64_t cleared1;               /*   8: 0 after each refresh */
    int64_t cleared2;               /*  16: 0 after each refresh */
    double ppqpos;                  /*  24: position in quarter notes */
    int64_t tsnum;                  /*  32: time-signature numerator */
    int64_t tsdenom;                /*  40: time-signature denominator */
    float quartersperbeat;         /*  48: 4 / denominator */
    float pad;                      /*  52 */
    int64_t beat;                   /*  56: beat in the bar, from 1 */
    int64_t bar;                    /*  64: bar, from 1 */
    double beatpos;                 /*  72: position in the beat, quarter notes */
    double sampsperquarter;         /*  80: sample rate * 60 / tempo */
    int64_t state;                  /*  88: running as the source reports */
    int64_t flags;                  /*  96: ITM_PLUGSYNC_ bits */
    itm_plugsync_refresh_fn refresh;/* 104 */
    struct _itm *owner;             /* 112: the owning transport */
    double tempo;                   /* 120: beats per minute */
} itm_plugsync;

/* Validity bits of the sync record's flags; a refresh sets all four. */
enum {
    ITM_PLUGSYNC_POSITION = 0x02,
    ITM_PLUGSYNC_TIMESIG = 0x04,
    ITM_PLUGSYNC_TEMPO = 0x08,
    ITM_PLUGSYNC_PLAYING = 0x10
};

/* A transport (class "itm", "nobox"). Field order is seen by externals.
 * The fields marked "published" are written only through the transport's
 * functions and read by other threads only through them. */
typedef struct _itm {
    object ob;
    symbol *m_name;                 /* the transport's name */
    struct _linklist *m_list;       /* regular events by due tick */
    struct _linklist *m_permlist;   /* permanent events by due tick */
    struct _linklist *m_peers;      /* every transport of this name, shared */
    object *m_scheduler;            /* the scheduler it runs on (also "#S") */
    double m_synctime;              /* published: scheduler ms at the last sync */
    double m_syncticks;             /* published: ticks at the last sync */
    double m_eventticks;            /* due tick of the running event; 0 between */
    struct kiv_clock *m_tickclock;  /* wakes it for regular events */
    struct kiv_clock *m_permclock;  /* wakes it for permanent events */
    long m_running;                 /* published: 1 while the internal clock runs */
    long m_eventlimit;              /* most regular events run in one wake-up */
    void *m_lastperm;               /* last permanent event run */
    double m_tempo;                 /* published: tempo of the internal source */
    double m_ticksperms;            /* published: R * tempo / 60000 */
    double m_msecpertick;           /* published: 60000 / (tempo * R) */
    long m_tsnum;                   /* published: signature numerator */
    long m_tsdenom;                 /* published: signature denominator, >= 1 */
    struct _hashtab *m_eventlists;  /* named event lists */
    void *m_curlist;                /* the current event list */
    char m_seeking;                 /* a seek happened while running */
    itm_plugsync *m_sync;           /* the host sync record, owned */
    long m_refcount;                /* references held by users */
    double m_permwhen;              /* due tick the permanent clock was set for */
    itm_clocksource *m_source;      /* the clock source */
    symbol *m_sourcename;           /* the name it was chosen by */
    double m_originticks;           /* published: signature origin tick */
    long m_originbar;               /* published: its bar */
    long m_originbeat;              /* published: its beat */
    char resetbarcount;             /* attribute "resetbarcount" */
    double m_tempoattr;             /* tempo last set through "tempo" */
    char m_tspending;               /* a signature change waits for a seek */
    double m_originunits;           /* published: its units */
    uint64_t m_seq;                 /* sequence counter of the published fields */
    struct itm_events *m_events;    /* private to params/itmclock.cpp: the
                                       ordered index of each event list */
} itm;

/* What a "timesigchanged" notification of a clock source points to. */
typedef struct _itm_timesig_notice {
    int64_t num;
    int64_t denom;
    double origintick;
    int64_t originbar;
} itm_timesig_notice;

/* A bars.beats.units reading (itm_parse). */
typedef struct _itm_bbu {
    long bars;
    long beats;
    long units;
} itm_bbu;

/* ------------------------------------------------------ set-up and lookup */

/* Start-up step: the classes "itm" and "itm_clocksource", the transport and
 * clock-source tables, resolution 480, the "internal" clock source, the
 * note-value table and the global transport (two references, never
 * dropped), whose sync record becomes the thing of "##plugsync_host##";
 * installs the hook external_gettime. Main thread; later calls answer 0.
 * -1 when a class or the global transport cannot be made. */
kiv_err itm_initclass(void);

/* The global transport ("internal" on the global scheduler). */
itm *itm_getglobal(void);

/* The transport of that name (null, empty or "<default>": "internal") on
 * that scheduler (null: the global one); when there is none and create is
 * nonzero a new one whose clock source is sourcename's (null or empty: the
 * default), else null. Any thread. */
itm *itm_getnamed(symbol *name, object *scheduler, symbol *sourcename, long create);

/* The transport an object should use: on the object's scheduler when that
 * scheduler's owner has a plug-in interface ("##pluginterface##") whose
 * "plugcontext" is 1, else on the global scheduler; a default clock source
 * named under "##defaultclocksourcename##" by the object's patcher
 * replaces "internal". Made when missing; null only when it cannot be. */
itm *itm_getfromarg(object *o, symbol *name);

/* Adds one reference; itm_dereference drops one and frees the transport
 * when it held the last. Null does nothing. Any thread. */
void itm_reference(itm *x);
void itm_dereference(itm *x);

/* The transport's name; null for null. */
symbol *itm_getname(itm *x);

/* The names of the clock sources in a new array (free with sysmem_freeptr;
 * null when there are none) and their count. 0; -2 for a null out. */
kiv_err itm_getclocksources(long *count, symbol ***names);

/* The clock source of that name; when there is none and create is nonzero
 * a new one with the defaults of an unfilled source (ticks 0, stopped,
 * tempo 127, 4/4, the internal sample rate), else null. The empty symbol
 * and "default" name the default source. Any thread. */
itm_clocksource *itm_clocksource_getnamed(symbol *name, long create);

/* ------------------------------------------------------- time and state */

/* From the clock source; any thread. Ticks inside an event of this
 * transport are the event's own tick. Tempo and sample rate not above 0
 * (or not finite) read as 120 and 44100; numerator and denominator are
 * kept within 1..1024. A null transport reads as a stopped one at 0. */
double itm_getticks(itm *x);
long itm_getstate(itm *x);
double itm_gettempo(itm *x);
double itm_getsr(itm *x);
void itm_gettimesignature(itm *x, long *num, long *denom);

/* The calling thread's scheduler time in ms. */
double itm_gettime(void);

/* Takes the current position and scheduler time as the new sync point. */
void itm_sync(itm *x);

/* Ticks per quarter note of bars, beats and note values (process-wide,
 * 480 at start). Values below 1 or not finite are refused: -1, unchanged. */
kiv_err itm_setresolution(double resolution);
double itm_getresolution(void);

/* Sets the signature (numbers below 1 read as 1, above 1024 as 1024).
 * itm_settimesignature sets the origin from the current position; _base
 * with originbar and origintick both -1 does the same, else places bar
 * originbar, beat 1, unit 0 at origintick. Clients hear "timesigchanged"
 * when a number changed. */
void itm_settimesignature(itm *x, long num, long denom);
void itm_settimesignature_base(itm *x, long num, long denom, long originbar, double origintick);

/* Places the signature origin at tick b after being at tick a (nothing
 * when b is below 0 or the source is not "internal"). */
void itm_settimesigorigin(itm *x, double a, double b);

/* Jumps from tick oldticks to newticks. */
void itm_seek(itm *x, double oldticks, double newticks);

/* Stops (clients hear "stop") and starts again from the same position
 * (clients hear "start"); only with the "internal" source. */
void itm_pause(itm *x);
void itm_resume(itm *x);

/* ------------------------------------------ bars, beats and units */

/* Ticks to bars.beats.units: the relative form (counted from 1 and from
 * the signature origin) when relative is nonzero, else the counted form of
 * the current signature counted from 0. */
void itm_tickstobarbeatunits(itm *x, long *bars, long *beats, double *units, char relative,
                             double ticks);
void itm_barbeatunitstoticks(itm *x, long bars, long beats, double *ticks, char relative,
                             double units);

/* The counted form in signature num/denom, counted from 1 when onebased is
 * nonzero, from tick 0. Units are whole ticks. */
void itm_tickstobarbeatunits_timesig(long num, long denom, long *bars, long *beats,
                                     double *units, char onebased, double ticks);
void itm_barbeatunitstoticks_timesig(long num, long denom, long bars, long beats, double *ticks,
                                     char onebased, double units);

/* The relative form. Units keep the fraction of a tick. */
void itm_tickstobarbeatunits_relative(itm *x, long *bars, long *beats, double *units,
                                      double ticks);
void itm_barbeatunitstoticks_relative(itm *x, long bars, long beats, double *ticks,
                                      double units);

/* Ticks from now to the next multiple of length ticks (0 on one); the next
 * beat. */
double itm_nextunit(itm *x, double length);
double itm_nextbeat(itm *x);

/* ------------------------------------------------------------ time units */

/* True for "ticks", "bars.beats.units", "bbu", "notevalues", "ms",
 * "hh:mm:ss", "hz" and "samples"; itm_isunitfixed for the last four. */
long itm_validunit(symbol *unit);
long itm_isunitfixed(symbol *unit);

/* Reads atoms into ticks, ms and a unit (tf_ option bits steer it), and a
 * bars.beats.units reading with bbuflag 1 when the value was written so.
 * Outputs start at 0 (any may be null). 0 when read; -1 for no atoms, an
 * unreadable single symbol, a field beyond 2^31, a number that is not
 * finite or a result beyond 2^53 ms or ticks (outputs then stay 0).
 * Locale-independent. x null reads at 120, 44100, 4/4. */
kiv_err itm_parse(itm *x, long ac, atom *av, long flags, double *ticks, double *ms,
                  symbol **unit, itm_bbu *bbu, char *bbuflag);

/* Writes ms or ticks in unit as atoms (the unit last unless tf_nounit),
 * into the caller's array when *ac and *av are set and large enough, else
 * into a new one (free with sysmem_freeptr). 0; the atom_alloc_array error
 * otherwise. A value that is not finite is written as 0. */
kiv_err itm_format(itm *x, long flags, symbol *unit, long *ac, atom **av, double ms, double ticks);

/* Conversions at the clock source's tempo and sample rate. The factor 480
 * of ms and ticks is fixed; it does not follow the resolution. */
double itm_tickstoms(itm *x, double ticks);
double itm_mstoticks(itm *x, double ms);
double itm_mstosamps(itm *x, double ms);
double itm_sampstoms(itm *x, double samples);
double itm_tickstosamps(itm *x, double ticks);

/* ------------------------------------------------------------ tick clocks
 *
 * A tick clock (class "itmclock", "nobox") calls fn(owner) when its
 * transport reaches its tick. A transport keeps regular events (run once,
 * then out of the list) in m_list and permanent events (run every time the
 * transport passes them, left in their list) in m_permlist or in a named
 * event list. Every list is ordered by due tick, equal ticks in the order
 * they were installed; a seek moves regular events without re-ordering.
 *
 * Threads: tick clocks are installed, unset and dispatched on the thread
 * of their transport's scheduler (debug builds assert it). */

typedef struct _itmclock {
    object ob;
    double when;             /* due tick */
    method fn;               /* fn(owner) when due */
    long value;              /* stored at creation, not read */
    object *owner;           /* argument of fn; named by itm_dump */
    long permanent;          /* nonzero: a permanent event */
    long quantum;            /* ticks; nonzero: a regular event that snaps
                                to multiples of it after a seek */
    void *eventlist;         /* key of its named event list; null: the
                                main permanent list */
    itm *installed;          /* the transport whose list holds it, or null */
    void *timevalue;         /* the time value owning it, or null */
    long latecomer;          /* installed while its transport was running */
    /* Private to params/itmclock.cpp. */
    uint64_t i_seq;          /* installation number (index key) */
    double i_when;           /* the due tick it is indexed by */
    struct _linklist *i_list;/* the list it lies in */
    void *i_elem;            /* its element there */
} itmclock;

/* A new, not installed tick clock for fn(owner), due at tick 0, quantum 0;
 * free with object_free (which unsets it). Null when memory fails. */
itmclock *itmclock_new(object *owner, void *timevalue, method fn, long value, long permanent);

/* Installs c on x due delay ticks after x's position (itm_getticks), with
 * the quantum (regular events); eventlist: its named list (permanent). */
void itmclock_delay(itmclock *c, itm *x, void *eventlist, long quantum, double delay);

/* Installs c on x due at tick when. */
void itmclock_set(itmclock *c, itm *x, void *eventlist, double when);

/* Installs c on x with its `when`: a permanent clock into the list of
 * eventlist (made when missing; null: the main permanent list), a regular
 * one into m_list (latecomer when x runs). A clock that was installed is
 * taken out first. Then arms the transport's clock for its next event. A
 * due tick that is not a number is not installed. */
void itmclock_install(itmclock *c, itm *x, void *eventlist);

/* Takes c out of its list. 0, as the list removal answers; also 0 when it
 * was not installed. */
long itmclock_unset(itmclock *c);

/* Named event lists (permanent events), keyed by any symbol or pointer. A
 * null key names the main permanent list. */

/* The key's list; made when missing and create is nonzero, else null. */
struct _linklist *itm_getlistforeventlist(itm *x, void *key, long create);

/* A new list for the key (replacing one it had). */
struct _linklist *itm_createlistforeventlist(itm *x, void *key);

/* Frees the key's list; its clocks are left not installed. When it was
 * the current list the main permanent list becomes current. A missing key
 * does nothing. */
void itm_deleteeventlist(itm *x, void *key);

/* The key's list becomes current (null when there is none; the main
 * permanent list for a null key). */
void itm_switcheventlist(itm *x, void *key);

/* The keys of the named lists in a new array (free with sysmem_freeptr;
 * null when there are none) and their count. */
void itm_geteventlistnames(itm *x, long *count, symbol ***keys);

/* The list c belongs in: a permanent clock's event list (made when create
 * is nonzero; the main permanent list when it has none); null for a
 * regular clock. */
struct _linklist *itm_getlist(itm *x, itmclock *c, long create);

/* Marks that the current event list changed position (nothing reads it). */
void itm_eventlistseek(itm *x);

/* Arms the regular clock for tick `when` (poke) and the permanent clock for
 * the event e (poke-perm), never earlier than now nor more than 2^31 ms
 * ahead. */
void itm_poke(itm *x, double when);
void itm_pokeperm(itm *x, itmclock *e);

/* Re-arms both clocks: for the head of m_list and for the first permanent
 * event not before the position. After a tempo change, seek or resume. */
void itm_repoke(itm *x);

/* The functions of the regular and permanent kernel clocks: run the due
 * events (at most m_eventlimit regular ones a wake-up). */
void itm_tick(itm *x);
void itm_permtick(itm *x);

/* Runs the main permanent list's events within a tick of position; the
 * next event to wait for, or null (*atend 1 when the end was reached). */
itmclock *itm_runperm(itm *x, double position, long *atend);

/* Lets the time values of the permanent events recompute their ticks
 * after a time-signature change, then re-arms the permanent clock. */
void itm_updatepermtimesignature(itm *x);

/* Posts the regular, permanent and current event lists. */
void itm_dump(itm *x);

/* ------------------------------------------------------------ time values
 *
 * A time value (class "time", "nobox") is a duration or position an object
 * carries as an attribute (500 ms, 4n, 1.2.0) and schedules by, in ticks
 * and in ms. The time values of one owner share its transport interface
 * (class "itm_interface"), stored in the owner's extension under "time".
 * Used on the thread of the owner's scheduler. */

typedef struct _timevalue {
    object ob;
    double ticks;              /* musical reading (for a position, the tick) */
    double ms;                 /* fixed reading */
    double samples;            /* with unit "samples" */
    double lookahead;          /* the "lookahead" attribute */
    symbol *unit;              /* the unit it was given in */
    symbol *name;              /* attribute name, key in the interface */
    long flags;                /* tf_ bits */
    object *owner;
    struct kiv_clock *kernelclock; /* fires after a fixed value */
    itmclock *tickclock;       /* fires after or at a musical value */
    method fn;                 /* the owner's callback */
    symbol *eventlistname;     /* the "eventlist" attribute */
    symbol *listened;          /* owner attribute mirroring the value in ms */
    double nextallowed;        /* ms or tick of the next rate-limited call */
    struct _timevalue *quantize; /* quantize of the last rate-limited call */
    char defer;                /* the "defer" attribute, passed to fn */
    char attached;             /* listens to its transport */
    char pending;              /* a rate-limited call waits on a clock */
    long bbu[3];               /* bars, beats, units as last read */
    symbol *clocksym;          /* names a setclock to time fixed values by */
    object *callbackowner;     /* first argument of fn when called by it */
} timevalue;

/* The transport interface of an owner. */
typedef struct _itm_interface {
    object ob;
    struct _hashtab *values;   /* attribute name -> time value (not owned) */
    itm *transport;            /* holds one reference */
} itm_interface;

/* A time value of the owner under name; fn is the owner's callback. With
 * tf_clock its clocks call fn(owner), or time_tick with tf_ownclock. The
 * owner's interface is made with the first value, on its default
 * transport. Free with object_free. Null when memory fails. */
timevalue *time_new(object *owner, symbol *name, method fn, long flags);
timevalue *time_new_custom(object *owner, symbol *name, method fn, long flags,
                           object *callbackowner);

/* The owner's time value of that name, or null; its transport. */
timevalue *time_getnamed(object *owner, symbol *name);
itm *time_getitm(timevalue *x);

/* Sets the value from a message (a selector other than "list" reads as the
 * first atom). More than TIME_MAX_ATOMS atoms are refused with the error
 * "time: too many atoms (%ld)"; an unreadable value or an owner without
 * interface leaves it as it was. */
void time_setvalue(timevalue *x, symbol *s, long ac, atom *av);

double time_getms(timevalue *x);
double time_getticks(timevalue *x);
long time_isfixedunit(timevalue *x);

/* Scheduling after the value (quantized to q's grid when q is given), at
 * once, rate-limited to one call a value, and stopping. */
void time_schedule(timevalue *x, timevalue *q);
void time_schedule_limit(timevalue *x, timevalue *q);
void time_now(timevalue *x, timevalue *q);
void time_stop(timevalue *x);

/* The function of the clocks with tf_ownclock: calls the callback with
 * (callbackowner, defer). */
void time_tick(timevalue *x);

/* Ticks from x's position to the grid point of q (a quantized delay). */
double time_calcquantize(timevalue *x, itm *transport, timevalue *q);

/* Mirrors the value in ms in the owner's attribute attrname, following
 * tempo and signature changes of the transport. */
void time_listen(timevalue *x, symbol *attrname, long flags);

/* Recomputes a value read as bars.beats.units after a signature change (a
 * position already passed keeps its tick). */
void time_updatetimesignature(timevalue *x);

/* 1 when the stored bars.beats.units are after the transport's position,
 * 0 equal, -1 before. */
long time_comparecounter(timevalue *x, itm *transport);

/* Phase of the position in the value (0 for fixed values and 0 ticks),
 * the phase increase per sample while running, and the position. Any out
 * may be null. */
void time_getphase(timevalue *x, double *phase, double *slope, double *ticks);

/* Times fixed values by the setclock bound to clocksym (none: the
 * scheduler), keeping a set clock's remaining time. */
void time_setclock(timevalue *x, symbol *clocksym);

/* Disables the owner's "quantize" and "transport" attributes for a fixed
 * value, enables them for a musical one. */
void time_enable_attributes(timevalue *x);

/* Adds the attribute attrname (style "time", units and category "Timing")
 * and, by flags, "lookahead", "defer", "transport" and "eventlist". */
void class_time_addattr(kivclass *c, const char *attrname, const char *label, long flags);

#ifdef __cplusplus
}
#endif

#endif
