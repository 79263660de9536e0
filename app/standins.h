/*
 * Functions of windows and editors Kiv does not have yet, which the
 * application's commands call directly. Each does nothing (and answers 0
 * or null) until the code that owns it replaces it here. Main thread.
 */
#ifndef KIV_APP_STANDINS_H
#define KIV_APP_STANDINS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the MIDI setup window. Nothing while there is none. */
void sysmidi_setup(void);

#ifdef __cplusplus
}
#endif

#endif
