/*
 * The box record: the common head of every object that stands in a
 * patcher. Interface classes declare it as the first member of their own
 * record, so that the object and its box are one object; text boxes hold
 * their object in b_firstin. The box layer (box/) owns this record and its
 * behaviour; the patcher reads and indexes the fields it names.
 */
#ifndef KIV_BOX_JBOX_H
#define KIV_BOX_JBOX_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
/* A colour: red, green, blue and alpha from 0 to 1. */
typedef struct _jrgba {
    double red;
    double green;
    double blue;
    double alpha;
} _jrgba;
#endif

/* A rectangle: x, y, width, height. */
typedef struct _jrect {
    double x;
    double y;
    double width;
    double height;
} _jrect;

/* The common head of every box record (interface classes declare it as
 * their first member). Field order is part of the external interface. */
typedef struct _jbox {
    object b_ob;                    /* kernel object header */
    void *b_obex;                   /* extension store, directly after the header */
    object *b_patcher;              /* the owning patcher */
    _jrect b_patching_rect;
    _jrect b_presentation_rect;
    symbol *b_varname;              /* scripting name; empty symbol when none */
    symbol *b_id;                   /* "obj-N"; empty symbol until assigned */
    object *b_firstin;              /* the contained object of a text box */
    object *b_textfield;
    symbol *b_fontname;
    double b_fontsize;
    char *b_hint;
    _jrgba b_color;
    void *b_text;                   /* atom buffer or null */
    uint64_t b_temp;                /* temporary mark bits (patcher passes) */
    char b_pending_redraw;
    char b_hidden;
    char b_canhilite;
    char b_background;
    char b_ignoreclick;
    char b_bogus;
    char b_drawfirstin;
    char b_outline;
    char b_growy;
    char b_growboth;
    char b_nogrow;
    char b_drawinlast;
    char b_paintoverchildren;
    char b_mousedragdelta;
    char b_presentation;
    char b_drawiolocked;
    char b_draghighlight;
    char b_backgroundfill;
    char b_hinttrack;
    char b_fontface;
    char *b_annotation;
    char b_opaque;
    char b_useimagebuffer;
    char b_inspectbox;
    char b_editactive;
    symbol *b_prototypename;
    char b_objectboxtext;
    char b_state;
    char b_textjustification;
    object *b_dropview;
    void *b_measurement;
} _jbox;

/* State bit of b_state set by the patcher once the views heard "free" for
 * the box, so that they are not told twice. (The box layer's own state
 * bits are in box/box.h.) */
#define JBOX_STATE_FREEREPORTED 0x04

#ifdef __cplusplus
}
#endif

#endif
