/*
 * Writing a parameter's value into its owner, and the parameter events
 * that tell the code run meanwhile who is setting what.
 *
 * A parameter event is an event context of class 9 whose object is the
 * record; its variant holds 2304 + the setting state (0 to 3) in the low
 * 16 bits and the notify flag in bit 28. While a record writes into its
 * owner it runs inside state 2, which turns the owner's attempts to write
 * back into no-ops.
 *
 * Any thread: the events are the calling thread's own; the owner write
 * holds the record's critical region.
 */
#ifndef KIV_PARAMS_PARAM_TICK_H
#define KIV_PARAMS_PARAM_TICK_H

#include "kernel/eventcontext.h"
#include "params/param_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The event-context class of parameter events. */
#define PARAM_EVENTCONTEXT_CLASS 9
/* The variant of setting state 0; states 1 to 3 follow it. */
#define PARAM_EVENT_VARIANT_BASE 2304
/* The notify flag of a variant. */
#define PARAM_EVENT_NOTIFY 0x10000000

/* The notify flag of the innermost parameter event of this record on the
 * calling thread; 1 when there is none. */
long param_get_notify_state(param_object *x);

/* The setting state (0..3) of the innermost parameter event of this
 * record; -1 when there is none or its variant is not 2304..2307. */
long param_get_setting_state(param_object *x);

/* Begins a parameter event for the record: variant 2304 for state -1 or
 * 0, 2305 to 2307 for 1 to 3, `fallback` for any other state, with the
 * notify flag when notify is non-zero. The context (end it with
 * eventcontext_end), or null when none could be had. */
eventcontext *param_begin_setting_state(param_object *x, long state, long notify,
                                        long fallback);

/* Writes the linear value into the owner: clipped, stepped and stored,
 * then the owner's "valueof" set to its real value under the critical
 * region inside a state-2 event. Nothing for Blob and File, without an
 * owner, or while this record is itself writing (states 2 and 3). */
void param_object_parameter_quilval_setter(param_object *x, double v);

/* Stores the atoms (object atoms made plain) as the blob value when the
 * parameter keeps one: "Stored Only" numeric types, visible Blob, File
 * outside the host sequencer. */
void param_object_parameter_setblobval(param_object *x, long ac, atom *av);

/* As the setter, then, with an owner and a loaded record, the hub hears of
 * the change (param_hub_update_values_for_param). */
void param_object_parameter_setquilval(param_object *x, double v);

/* The update tick (the hub's automation and modulation steps): advances
 * the ramps to logical time t and applies the combined value now, after
 * the speed limit (a clock on the hub's scheduler), or on the main thread
 * when `parameter_defer` is set and the tick runs elsewhere. Nothing when
 * the record is not loaded or busy, or when t is the last tick's time and
 * force is 0. Any thread. */
void param_object_tick(param_object *x, long force, double t);

/* Combines automation and modulation by the modulation mode and writes the
 * value (busy raised meanwhile); `last_tick_time` becomes t. */
void param_object_tick_finish(param_object *x, double t);

/* Replaces the speed-limit clock with one on the hub's scheduler
 * ("getscheduler"; the record's own without a hub). */
void param_object_make_speedlim_clock(param_object *x, object *hub);

/* Timing objects of the record: "dataclock" and "dataqelem" (nobox) call
 * fn(owner, data) when their clock fires or their queue element runs.
 * Freed with object_free. */
typedef void (*param_data_fn)(object *owner, void *data);
object *dataclock_new(object *owner, param_data_fn fn, object *scheduler);
void dataclock_setdata(object *clock, void *data);
void dataclock_delay(object *clock, double ms);
void dataclock_unset(object *clock);
object *dataqelem_new(object *owner, param_data_fn fn);
void dataqelem_set(object *q, void *data);

/* Sets up the two timing classes (once). */
void param_datatimers_init(void);

#ifdef __cplusplus
}
#endif

#endif
