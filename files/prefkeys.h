/*
 * The built-in preference keys of the application object's class, their
 * defaults, the fixed font names, and the methods through which the
 * inspector shows the application object as the Preferences window.
 */
#ifndef KIV_FILES_PREFKEYS_H
#define KIV_FILES_PREFKEYS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process-wide one-byte flags behind the on/off keys, read directly by
 * their owners (initial values as noted). */
extern char g_kiv_overdrive;                     /* 0 */
extern char g_kiv_autofixwidth;                  /* 1 */
extern char g_kiv_segpatchcords;                 /* 0 */
extern char g_kiv_assistance;                    /* 1 */
extern char g_kiv_autoconnectusesmouseposition;  /* 0 */
extern char g_kiv_patchingmechanics;             /* 1 */
extern char g_kiv_kivatstartup;                  /* 1 */
extern char g_kiv_filebrowseratstartup;          /* 0 */
extern char g_kiv_helpinlockedpatchers;          /* 0 */
extern char g_kiv_autoboxedit_patching;          /* 0 */
extern char g_kiv_selecttextonclick_patching;    /* 0 */
extern char g_kiv_probeenable;                   /* 0 */
extern char g_kiv_disableschedstop;              /* 0 */
extern char g_kiv_startuptour;                   /* 1 */
extern char g_kiv_autocompletionspace;           /* 1 */
extern char g_kiv_imprint_setdefaults;           /* 0 */
extern char g_kiv_checkforupdates;               /* 1 */
extern char g_kiv_restorewindows;                /* 1 */
extern char g_kiv_showpatcherstyle;              /* 0 */
extern char g_kiv_prioritizepatchlines;          /* 0 */
extern char g_kiv_savesingletons;                /* 1 */

/* Declares the 43 built-in keys on the application object's class, in
 * order, and adds the Preferences window methods. Called once while the
 * class "kiv" is set up, before it is registered; the class is remembered
 * as the preferences class. Main thread. */
void preferences_kivclass(kivclass *c);

/* Sets "export_dpi" 72, "wiggletime" 350, "autocompletionspace" 1 and
 * "videoengine" "avf" on the application object. Called by the
 * application object's creation, and again when no preferences file could
 * be restored. Nothing without the object. Main thread. */
void preferences_defaults(void);

/* The symbol "Arial" and 12.0. */
symbol *preferences_getdefaultfontname(void);
double preferences_getdefaultfontsize(void);

/* "Lato Regular", "Lato Heavy" (bold 1), "Lato Italic" (italic 1) or
 * "Lato Heavy Italic" (both); a flag counts only when it equals 1.
 * preferences_getsystemfontname is (0, 0). Any thread. */
symbol *preferences_getsystemfontname_style(long bold, long italic);
symbol *preferences_getsystemfontname(void);

/* A start-up step kept for its place in the order: does nothing. */
void preferences_checkvideoengineqt(void);

#ifdef __cplusplus
}
#endif

#endif
