/*
 * key and keyup: report the keys pressed and released. Every object's four
 * outlets hang on four shared outlets, published to the application's key
 * handlers (app/legacy.h) while at least one object of the class exists.
 * Main thread.
 */
#ifndef KIV_OBJECTS_KEYS_H
#define KIV_OBJECTS_KEYS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct keyobj {
    object ob;
    void *outs[4]; /* from the left: key, code, modifiers, platform code */
} keyobj;

/* Start-up registrations in "box": "key" and "keyup". Main thread; later
 * calls do nothing. */
void key_initclass(void);
void keyup_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
