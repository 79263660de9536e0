/*
 * The application object: the single instance of the class "kiv" in
 * "nobox", bound to the symbol "kiv", through which patchers and external
 * objects talk to the application as a whole.
 */
#ifndef KIV_APP_KIVOBJ_H
#define KIV_APP_KIVOBJ_H

#include <stdint.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kiv_step;

/* The instance's fields after the header, in this order (externals read
 * them). */
typedef struct t_kivobject {
    object ob;
    object *activewindow;
    object *activenonfloatingwindow;
    int64_t eventinterval;          /* ms between two pump passes of one kind */
    symbol *fontpanelfontname;
    float fontpanelfontsize;
    double mixerlatency;            /* ms */
    double mixerramptime;           /* ms */
    double fontpanelfontcolor[4];   /* red, green, blue, alpha */
    int64_t locked;
    char fontpanelfontface;
    char mixerparallel;
    char mixerasyncmode;
    char mixergbitmode;
    char openkivzip;
    char scrollbarmode;
    char quitting;                  /* 1 while the quit sequence asks the windows */
    char unnamed;
    char isruntime;
    char islib;
    symbol *kivurlproxy;
    symbol *pbs;                    /* "production" or "development" */
} t_kivobject;

/* Start-up step 23: the object maker, the class "kiv", the application
 * object bound to "kiv", "g_kiv_newest", default preferences, the dll class
 * and the matrix placeholder, as the rows of its table. Main thread, once. */
void m_obj_init(void);
/* The rows of m_obj_init (KIV_TABLE_OBJINIT) and their count. */
struct kiv_step *m_obj_init_steps(long *count);

/* Sets up the class "kiv" with its messages (kiv_addmessages) and
 * attributes, registers it in "nobox", sets up the class "vortildummy",
 * and installs the application's hooks: quitting, alerts, overdrive and
 * its lock, the system-queue throttle, key state and the debug object.
 * Main thread, once (later calls do nothing). */
void kiv_initclass(void);
/* A new application object with its initial values, or null when memory
 * fails. */
t_kivobject *kiv_new(void);

/* The class "kiv", or null before kiv_initclass. */
kivclass *kiv_class(void);


#ifdef __cplusplus
}
#endif

#endif
