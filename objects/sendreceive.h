/*
 * Sending and receiving by name: send (s), receive (r) and value (v). All
 * three hold the kernel's named binding of their name (kernel/through.h),
 * so a name serves send/receive and value at once; the receivers and the
 * stored value are independent of each other.
 */
#ifndef KIV_OBJECTS_SENDRECEIVE_H
#define KIV_OBJECTS_SENDRECEIVE_H

#include "kernel/kivtypes.h"
#include "kernel/through.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sendobj {
    object ob;
    through *binding;   /* counted reference */
    object *scheduler;  /* the object's scheduler when made */
    object *plugdevice; /* its patcher's "##plugdevice##", or null */
} sendobj;

typedef struct receiveobj {
    object ob;
    through *binding;  /* or null (unnamed, or after "set" without a name) */
    object *scheduler; /* the one its outlet is attached under; null unnamed */
    char unnamed;      /* made without a name */
    void *out;
} receiveobj;

typedef struct valueobj {
    object ob;
    through *binding; /* counted reference; its value storage is shared */
    void *out;
} valueobj;

/* The most atoms one message of a preset collected through a send holds
 * when it is rewritten to address the send (the rewrite buffer of the
 * preset protocol); atoms past it are dropped, the message's end kept. */
#define SEND_PRESET_ATOMS_MAX 256

/* Start-up registrations in "box": "send" (alias "s"), "receive" (alias
 * "r"), "value" (alias "v"). Main thread; later calls do nothing. */
void send_initclass(void);
void receive_initclass(void);
void value_initclass(void);

/* Rewrites the messages of src (each ending with a semicolon atom; a last
 * one may lack it) into dst: the first atom of each becomes an object atom
 * holding the send, the second the symbol "send", the rest is kept; at most
 * SEND_PRESET_ATOMS_MAX atoms per message. Both buffers stay the caller's.
 * Any thread (the buffers are the caller's alone). */
void send_substitute(sendobj *x, void *src, void *dst);

#ifdef __cplusplus
}
#endif

#endif
