/*
 * Patcher and system objects that need no patcher message table: print
 * (posts what it gets), error (outputs the errors posted), closebang and
 * active (told by the patcher and its view).
 */
#ifndef KIV_OBJECTS_SYSTEM_H
#define KIV_OBJECTS_SYSTEM_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct printobj {
    object ob;
    atom name;         /* the first argument, or the symbol "print" */
    char popup;        /* the "popup" attribute */
    void *popuphandle; /* the popup handle (popup_new) while "popup" is on, else null */
    char *popuptext;   /* owned copy of the last posted text, or null */
    void *qelem;       /* shows the bubble on the main thread, or null */
} printobj;

/* The size of print's text buffer (the console's posting buffer): a row
 * holds at most one character less. */
#define PRINT_TEXT_MAX 2048

typedef struct errorobj {
    object ob;
    long listening; /* 0 or 1; changed on the main thread only */
    void *out;
} errorobj;

/* The most atoms an error message holds when handed to the listeners, the
 * "object:" prefix included; atoms past it are dropped. */
#define ERROR_DISPATCH_ATOMS_MAX 256
/* The buffer of the "object:" prefix word. */
#define ERROR_DISPATCH_PREFIX_MAX 256

/* Start-up registrations in "box": "print", "error", "closebang",
 * "freebang", "active". Main thread; later calls do nothing. error_initclass also
 * installs error_dispatch as the kernel's error_dispatch hook. */
void print_initclass(void);
void error_initclass(void);
void closebang_initclass(void);
void freebang_initclass(void);
void active_initclass(void);

/* The kernel's error hook: turns the text into atoms (words become
 * symbols, numbers integers or floats; at most ERROR_DISPATCH_ATOMS_MAX),
 * with x (null: none) adding a first symbol "<name>:" of its reference
 * name (its "postname" answer when not empty, else its class name), and
 * sends "error" with them to every listening error object, newest first.
 * Runs on the posting thread: it reads a snapshot of the listeners, so the
 * main thread may turn listeners on and off meanwhile (an error object
 * being freed waits for dispatches under way). An error posted while the
 * same thread dispatches one is not dispatched again. */
void error_dispatch(object *x, const char *text);

#ifdef __cplusplus
}
#endif

#endif
