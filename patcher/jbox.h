/*
 * The record of a patch cord as the patcher sees it (the box record lives
 * with the box layer, box/jbox.h). The cord layer owns the record and its
 * behaviour; the patcher only reads and indexes the fields named here.
 */
#ifndef KIV_PATCHER_JBOX_H
#define KIV_PATCHER_JBOX_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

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
