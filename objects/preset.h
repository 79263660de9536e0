/*
 * The preset box ("preset"): a grid of numbered slots, each holding the
 * messages that bring chosen objects of its patcher back to a stored
 * state. Storing a slot binds a message buffer to "_preset" and asks each
 * taking part to append its records; recalling sends them back.
 *
 * Which objects take part: those connected to the left (include) outlet,
 * or, when it has no cord, every interface box of the patcher except
 * object boxes, patchers in boxes and those connected to the third
 * (exclude) outlet.
 *
 * The slots are saved in the box dictionary ("preset_data"), written to
 * and read from preset files ("write", "read"), come with boxes of the
 * older message text (the "vpreset" holder), or are kept by a linked
 * pattrstorage object instead ("pattrstorage").
 *
 * Everything runs on the main thread except where a function says
 * otherwise.
 */
#ifndef KIV_OBJECTS_PRESET_H
#define KIV_OBJECTS_PRESET_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Highest slot number "store" and "clear" take. */
#define PRESET_SLOT_MAX 2048
/* Longest hover label, in bytes with its end. */
#define PRESET_LABEL_MAX 256

/* The kernel's modifier bits a click carries. */
#define PRESET_MOD_SHIFT 2
#define PRESET_MOD_OPTION 8

/* Registers "preset" in "box" and the slot and legacy holder classes
 * ("preobj", "vpreset") in no namespace; later calls do nothing. */
void jpreset_initclass(void);

/* The maker's "vpreset": a new legacy holder bound to "#X", or null. The
 * argument is not used. */
void *vpreset_new(long count);

/* For objects outside Kiv taking part in a store: each appends one record
 * to the buffer bound to "_preset", when a buffer is bound there (else
 * nothing).
 *
 * preset_store: the record made from the format letters, each taking the
 * next argument: "o" an object, "s" a symbol, "l" a 32-bit integer (passed
 * as int), "f" a number (passed as double, kept at single precision);
 * other letters are skipped. At most 32 letters are read.
 * preset_set and preset_int: the object, its class name, "set" or "int"
 * and the value. */
void preset_store(const char *fmt, ...);
void preset_set(object *obj, long value);
void preset_int(object *obj, long value);

#ifdef __cplusplus
}
#endif

#endif
