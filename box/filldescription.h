/*
 * The fill description: what a fill dictionary ("type", "color",
 * "color1", "color2", "angle", "proportion", "autogradient", "pt1", "pt2")
 * says, read into a plain record that drawing code can use without
 * looking the keys up again. Field order is part of the external
 * interface.
 */
#ifndef KIV_BOX_FILLDESCRIPTION_H
#define KIV_BOX_FILLDESCRIPTION_H

#include "box/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _fillspec {
    char gradient;      /* 1 when "type" is not "color" */
    char points;        /* 1 when the ends came from "pt1" and "pt2" */
    double pt1_x;       /* gradient start and end, box-relative (0 to 1) */
    double pt1_y;
    double pt2_x;
    double pt2_y;
    double angle;       /* degrees */
    double proportion;
    _jrgba color1;
    _jrgba color2;
    _jrgba color;
    double autogradient; /* when not 0, color2 is color1 scaled by it */
} _fillspec;

#ifdef __cplusplus
}
#endif

#endif
