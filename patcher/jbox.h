/*
 * The records of a box and of a patch cord, as the patcher sees them. The
 * box and cord layers own these records and their behaviour; the patcher
 * only reads and indexes the fields named here.
 */
#ifndef KIV_PATCHER_JBOX_H
#define KIV_PATCHER_JBOX_H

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

/* A patch cord. Field order is part of the external interface. */
typedef struct _jpatchline {
    object l_ob;
    object *l_patcher;              /* the owning patcher; never null once made */
    _jbox *l_box1;                  /* source box, null while pending there */
    atom_long l_outletnum;
    _jbox *l_box2;                  /* destination box, null while pending there */
    atom_long l_inletnum;
    void *l_outlet;
    void *l_inlet;
    atom_long l_wiretapflags;
    atom_long l_wiretapid;
    object *l_wiretap;
    void *l_midpoints;
    void *l_path;
    double l_pathcurveheight;
    atom_long l_pathcurved;
    _jrect l_bounds;
    void *l_paintmethod;
    atom_long l_savemark;
    void *l_routedata;
    _jrgba l_patchlinecolor;
    char l_disabled;
    char l_nokernelconnect;
    char l_plugged;
    char l_straightstart;
    char l_straightend;
    char l_hidden;
    char l_pulsate;
    signed char l_probephase;
    char l_owncolor;
    char l_probing;
    char l_editactive;
    double l_straightthresh;
    symbol *l_defpaintmethod;
    void *l_animation;
    atom_long l_lastorder;
    char l_temp;                    /* the single temporary flag of patcher passes */
} _jpatchline;

#ifdef __cplusplus
}
#endif

#endif
