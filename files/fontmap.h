/*
 * The font map: font names of patchers made elsewhere replaced by names
 * found here, from "fontmap" and "genericfontmap" messages to the
 * application object (usually sent by start-up files). A second list, the
 * save map, records pairs for the other direction; nothing reads it yet.
 * Names match by symbol, so exactly, case included. Main thread.
 */
#ifndef KIV_FILES_FONTMAP_H
#define KIV_FILES_FONTMAP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of either list. */
typedef struct fontmap_entry {
    symbol *name;
    symbol *substitute;
    long generic; /* 1 when added by a "generic" message */
} fontmap_entry;

/* Start-up step: makes both lists (later calls do nothing). */
void fontmap_init(void);

/* "fontmap" / "genericfontmap": replaces the substitute of the font
 * map's entry for the name (its generic flag unchanged), else appends an
 * entry with generic 0 / 1. */
void fontmap_add(symbol *name, symbol *substitute, long generic);

/* "savefontmap" / "genericsavefontmap": appends to the save map (no
 * look-up; duplicates stay). */
void fontmap_addsave(symbol *name, symbol *substitute, long generic);

/* The substitute of the first entry for the name, *mapped 1; else the
 * name itself, *mapped 0 (mapped may be null). */
symbol *fontmap_getmapping(symbol *name, long *mapped);

/* The lists (null before fontmap_init). */
struct _linklist *fontmap_list(void);
struct _linklist *fontmap_savelist(void);

#ifdef __cplusplus
}
#endif

#endif
