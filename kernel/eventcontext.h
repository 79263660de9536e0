/*
 * Event context and user gestures.
 *
 * The event context tells code what kind of event it runs in (start-up, a
 * user-interface event, a queue pass, loading...), with a variant and the
 * object concerned. Contexts nest per thread: beginning one makes it
 * current, ending it restores the one before. Records come from a pool of
 * 256 claimed without a lock, so beginning and ending a context allocates
 * nothing while fewer than 256 are in use in the whole process.
 *
 * A user gesture groups the changes of one user action per thread; code
 * subscribes a function that runs once when the gesture ends.
 *
 * Any thread; contexts and gestures are the calling thread's own.
 */
#ifndef KIV_KERNEL_EVENTCONTEXT_H
#define KIV_KERNEL_EVENTCONTEXT_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Classes of event context. Other values are legal (reported as
 * "class_other"). */
enum {
    EVENTCONTEXT_CLASS_UNKNOWN = 0,
    EVENTCONTEXT_CLASS_STARTUP = 1,
    EVENTCONTEXT_CLASS_UI = 2,
    EVENTCONTEXT_CLASS_QUEUE = 3,
    EVENTCONTEXT_CLASS_SCHEDULER = 4,
    EVENTCONTEXT_CLASS_SYSQUEUE = 5,
    EVENTCONTEXT_CLASS_AUDIO = 6,
    EVENTCONTEXT_CLASS_MIDI = 7,
    EVENTCONTEXT_CLASS_LOADING = 8,
    EVENTCONTEXT_CLASS_COLLECTIVELOAD = 10 /* a patcher built from a collective; object: the patcher */
};

/* Variants of event context. Other values are legal (reported as
 * "variant_other"). */
enum {
    EVENTCONTEXT_VARIANT_NONE = 0,
    EVENTCONTEXT_VARIANT_COMMAND = 256,
    EVENTCONTEXT_VARIANT_MOUSE = 512,
    EVENTCONTEXT_VARIANT_KEYBOARD = 768,
    EVENTCONTEXT_VARIANT_ENTERTEXT = 769,
    EVENTCONTEXT_VARIANT_PAINT = 770,
    EVENTCONTEXT_VARIANT_WINDOW = 771,
    EVENTCONTEXT_VARIANT_CONSTRUCTION = 1024,
    EVENTCONTEXT_VARIANT_LOADBANG = 1025,
    EVENTCONTEXT_VARIANT_KIVTILDE = 1026,
    EVENTCONTEXT_VARIANT_QKVD = 1027
};

/* Number of records in the shared pool. */
#define EVENTCONTEXT_POOLSIZE 256

/* An event context record. Field order is part of the external interface. */
typedef struct eventcontext {
    int64_t ec_class;                  /* EVENTCONTEXT_CLASS_ value */
    int64_t ec_variant;                /* EVENTCONTEXT_VARIANT_ value */
    void *ec_source;                   /* given by whoever began it */
    object *ec_object;                 /* the object concerned, or null */
    struct eventcontext *ec_previous;  /* current on this thread before it */
    int32_t ec_inuse;                  /* 1 while a pool record is claimed */
} eventcontext;

/* Kernel start-up step: marks every pool record free. Call before any
 * context is in use. */
void eventcontext_startup(void);

/* A record filled with the arguments (previous null): the first free pool
 * record, or, when all are claimed, a new block (null when memory fails).
 * Does not make it current. Free with eventcontext_free. */
eventcontext *eventcontext_new(int64_t cls, int64_t variant, void *source, object *obj);

/* Releases a pool record or frees an allocated one; null does nothing. */
void eventcontext_free(eventcontext *ec);

/* eventcontext_new, then makes the record the calling thread's current
 * context, remembering the one it replaces as its previous. Null when no
 * record could be had (the current context is then unchanged). */
eventcontext *eventcontext_begin(int64_t cls, int64_t variant, void *source, object *obj);

/* Makes ec (or null) the calling thread's current context; answers the one
 * it replaces. ec's previous is not changed. */
eventcontext *eventcontext_set(eventcontext *ec);

/* Makes the current context's previous one current and frees the current
 * one; with no current context only clears it. */
void eventcontext_end(void);

/* The calling thread's current context, or null. */
eventcontext *eventcontext_get(void);

/* The names under which classes and variants are reported: "class_loading",
 * "variant_mouse"... "class_other" and "variant_other" for other values.
 * Static texts. */
const char *eventcontext_classname(int64_t cls);
const char *eventcontext_variantname(int64_t variant);

/* --- user gestures ----------------------------------------------------- */

/* A subscriber: fn(data) is called once when the gesture ends. */
typedef void (*usergesture_fn)(void *data);

typedef struct usergesture_subscriber {
    usergesture_fn fn;
    void *data;
} usergesture_subscriber;

/* A user gesture. Field order is part of the external interface. */
typedef struct usergesture {
    uint64_t ug_id;          /* chosen by the caller */
    void *ug_subscribers;    /* the subscriber list; null until the first */
} usergesture;

/* Makes a gesture with no subscribers and makes it the calling thread's
 * current one (a gesture that was current is not ended; whoever began it
 * still owns it). Null when memory fails (nothing changes then). */
usergesture *usergesture_begin(uint64_t id);

/* Sets the calling thread's current gesture (or null). */
void usergesture_set(usergesture *g);

/* The calling thread's current gesture, or null. */
usergesture *usergesture_get(void);

/* When a gesture is current: calls each subscriber in the order of
 * subscription, frees the subscribers and the gesture; then clears the
 * current gesture. */
void usergesture_end(void);

/* Calls each subscriber of g in the order of subscription, then frees the
 * subscribers and g. Does not touch the current gesture. Null does
 * nothing. */
void usergesture_free(usergesture *g);

/* 1 when a gesture is current and has this id, else 0. */
long usergesture_isopen(uint64_t id);

/* Appends the subscriber (a block of sysmem_newptr, which the gesture then
 * owns and frees) unless the same function with the same data is already
 * subscribed: then answers 0 and the caller keeps the block. 1 when added;
 * 0 also for a null gesture or subscriber. */
long usergesture_add_subscriber_unique(usergesture *g, usergesture_subscriber *s);

/* 1 when the two subscribers have the same function and the same data. */
long usergesture_subscribercompare(const usergesture_subscriber *a, const usergesture_subscriber *b);

/* Subscribes fn(data) to the calling thread's current gesture. 1 when
 * added; 0 when no gesture is current, the pair is already subscribed or
 * memory fails. */
long usergesture_add_quil_undo_subscriber(usergesture_fn fn, void *data);

/* Calls the subscriber's function with its data. */
void usergesture_end_subscriber(usergesture_subscriber *s);

/* --- the "eventreporter" box (kernel/eventreporter.cpp) ----------------- */

/* Makes the class "eventreporter" ("box"; message "anything"). Later calls
 * do nothing. Main thread. */
void eventreporter_init(void);

/* An eventreporter with one outlet; null when memory fails. */
object *eventreporter_new(void);

/* Any message: sends "event" with the current context's class name,
 * variant name, source (an integer), its object's class name, the patcher
 * name and the project name ("<none>" for what is missing; the top
 * patcher's empty "filename" is "patcher_untitled", an empty project
 * "name" "project_untitled"). Without a current context posts "no event
 * context" and sends "<none>" "<none>" 0 "<none>" "<none>" "<none>". */
void eventreporter_anything(object *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
