/*
 * "qd": the pen-drawing calls of older externals carried out on a drawing
 * context. A qd keeps a pen (location and size), foreground, background
 * and operation colours and an open polygon or region; each call draws
 * through the drawing interface. The functions are called directly (bound
 * by name into the external-object interface); the class has no messages.
 *
 * Colours: 16-bit components c become c / 65535; a component d of 0 to 1
 * becomes the integer part of d * 65535 + 0.5 (d clamped to 0..1, NaN
 * read as 0). Integer rectangles are top, left, bottom, right. Arc angles
 * are degrees clockwise from the top.
 *
 * A qd borrows its context and owns nothing; the paths the close
 * functions answer belong to the caller (qd_KillPoly, qd_DisposeRgn).
 * Calls with a null qd or a qd without context do nothing. The caller's
 * thread, normally the main thread while painting.
 */
#ifndef KIV_GRAPHICS_QD_H
#define KIV_GRAPHICS_QD_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A colour of three 16-bit components. */
typedef struct _qd_rgb {
    unsigned short red;
    unsigned short green;
    unsigned short blue;
} t_qd_rgb;

/* An integer rectangle. */
typedef struct _qd_rect {
    short top;
    short left;
    short bottom;
    short right;
} t_qd_rect;

typedef struct _qd {
    object ob;
    double pen_x; /* where the next line starts */
    double pen_y;
    t_jgraphics *g;        /* borrowed */
    _jrgba forecolor;      /* paint and frame; also the context's source */
    _jrgba backcolor;      /* erase */
    double pen_width;      /* the line width of every frame */
    double pen_height;
    long open_shape;       /* 0 none, 1 polygon, 2 region */
    double saved_x;        /* copied with the state */
    double saved_y;
    long poly_word;        /* cleared when a polygon closes */
    short words[3];        /* copied with the state */
    _jrgba opcolor;        /* kept for the caller */
} t_qd;

enum { QD_SHAPE_NONE = 0, QD_SHAPE_POLY = 1, QD_SHAPE_REGION = 2 };

/* Registers "qd" in "nobox" (once). */
void qd_initclass(void);

/* ------------------------------------------------------- set-up, state */

/* A new qd drawing into the context: pen at (0, 0) of size 1 x 1, opaque
 * black fore and back colours, nothing open. Free with object_free. */
t_qd *qd_new(t_jgraphics *g);
/* Every field back to its value at creation (the operation colour's alpha
 * kept) and the new context. */
void qd_initialize(t_qd *qd, t_jgraphics *g);
/* All state but the context and the polygon word, from other. */
void qd_copystate(t_qd *qd, const t_qd *other);
void qd_PenNormal(t_qd *qd);
void qd_PenSize(t_qd *qd, double width, double height);
void qd_GetPenLoc(t_qd *qd, double *x, double *y);

/* -------------------------------------------------------------- colours */

void qd_SetForeJColor(t_qd *qd, const _jrgba *c);
void qd_SetBackJColor(t_qd *qd, const _jrgba *c);
void qd_SetOpJColor(t_qd *qd, const _jrgba *c);
void qd_GetForeJColor(t_qd *qd, _jrgba *c);
void qd_GetBackJColor(t_qd *qd, _jrgba *c);
void qd_GetOpJColor(t_qd *qd, _jrgba *c);
void qd_RGBForeColor(t_qd *qd, const t_qd_rgb *c);
void qd_RGBBackColor(t_qd *qd, const t_qd_rgb *c);
void qd_OpColor(t_qd *qd, const t_qd_rgb *c);
void qd_GetForeColor(t_qd *qd, t_qd_rgb *c);
void qd_GetBackColor(t_qd *qd, t_qd_rgb *c);
void qd_GetPortOpColor(t_qd *qd, t_qd_rgb *c);
void qd_RGBColorToJRGBA(const t_qd_rgb *from, _jrgba *to);
void qd_JRGBAToRGBColor(const _jrgba *from, t_qd_rgb *to);
/* The legacy box colour numbered 1 to 16 (any other number: white). */
void qd_BoxcolorIndexForeColor(t_qd *qd, long index);
void qd_Black(t_qd *qd);
void qd_White(t_qd *qd);
/* One pixel of an image surface, with alpha 1; outside the image nothing
 * is set and black is read. */
void qd_SetCPixel(t_jsurface *s, long x, long y, const t_qd_rgb *c);
void qd_GetCPixel(t_jsurface *s, double x, double y, t_qd_rgb *c);

/* ------------------------------------------------------ pen and lines */

void qd_MoveTo(t_qd *qd, double x, double y);
void qd_Move(t_qd *qd, double dx, double dy);
void qd_LineTo(t_qd *qd, double x, double y);
void qd_Line(t_qd *qd, double dx, double dy);
/* Outside a shape: a stroke of the pen's width from (x1, y1) to (x2, y2)
 * moved by half the pen, round caps for slanted lines and square caps
 * otherwise. Inside one: a move and a line of the recorded path. */
void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2);

/* -------------------------------------------------------- rectangles */

void qd_SetRect(t_qd_rect *r, long left, long top, long right, long bottom);
void qd_InsetRect(t_qd_rect *r, long dh, long dv);
void qd_OffsetRect(t_qd_rect *r, long dh, long dv);
void qd_InsetTRect(_jrect *r, double dx, double dy);
void qd_OffsetTRect(_jrect *r, double dx, double dy);
long qd_EqualTRect(const _jrect *a, const _jrect *b);
/* True on the edges too. */
long qd_TPtInTRect(const _jrect *r, double x, double y);
/* Each side truncated toward zero. */
void qd_TRectToRect(const _jrect *from, t_qd_rect *to);
void qd_RectToTRect(const t_qd_rect *from, _jrect *to);
void qd_TRectToRectZero(const _jrect *from, t_qd_rect *to);

/* ------------------------------------------------------------ shapes */

void qd_PaintRect(t_qd *qd, const t_qd_rect *r);
void qd_PaintTRect(t_qd *qd, const _jrect *r);
/* Fills with the background colour; the foreground is the source after. */
void qd_EraseRect(t_qd *qd, const t_qd_rect *r);
void qd_FrameRect(t_qd *qd, const t_qd_rect *r);
void qd_PaintOval(t_qd *qd, const t_qd_rect *r);
void qd_FrameOval(t_qd *qd, const t_qd_rect *r);
void qd_PaintArc(t_qd *qd, const t_qd_rect *r, double start, double arc);
void qd_FrameArc(t_qd *qd, const t_qd_rect *r, double start, double arc);
void qd_PaintRoundRect(t_qd *qd, const t_qd_rect *r, double ovalwidth, double ovalheight);
void qd_FrameRoundRect(t_qd *qd, const t_qd_rect *r, double ovalwidth, double ovalheight);

/* Polygons and regions: open starts recording pen moves and lines into a
 * new path (only when nothing is open); close answers a copy of the closed
 * path, or null when no shape of that kind is open. */
void qd_OpenPoly(t_qd *qd);
void qd_OpenRgn(t_qd *qd);
t_jpath *qd_ClosePoly(t_qd *qd);
t_jpath *qd_CloseRgn(t_qd *qd);
void qd_PaintPoly(t_qd *qd, t_jpath *path);
void qd_PaintRgn(t_qd *qd, t_jpath *path);
void qd_FramePoly(t_qd *qd, t_jpath *path);
void qd_FrameRgn(t_qd *qd, t_jpath *path);
void qd_KillPoly(t_qd *qd, t_jpath *path);
void qd_DisposeRgn(t_qd *qd, t_jpath *path);

#ifdef __cplusplus
}
#endif

#endif
