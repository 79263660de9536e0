/*
 * Drawing contexts: the context and its stack of saved states, the user
 * transform, sources and patterns, the current path and path handles,
 * filling, stroking and clipping. Externals call these by name: names,
 * argument orders and results are fixed. Included by graphics/jgraphics.h.
 *
 * Contexts and patterns are reference counted (1 at creation; _reference
 * adds one, _destroy releases one and frees at 0; null is ignored; the
 * counts are atomic). A state holds a reference to its surface and to its
 * source, so either may be released by its maker once handed over.
 *
 * Coordinates: user space (what callers pass), base space (after the user
 * transform: the current path is kept there) and output space (after the
 * base transform fixed at creation). Angles are radians growing clockwise
 * on screen. No operation reports errors: refused input draws nothing.
 *
 * Threads: a context is not locked. On-screen contexts live on the main
 * thread inside a paint; a context on an image surface may be used on
 * another thread while no other thread draws into that surface.
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_DRAW_H
#define KIV_GRAPHICS_JGRAPHICS_DRAW_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jgraphics t_jgraphics; /* a drawing context */
typedef struct _jpattern t_jpattern;   /* a source: colour, image or gradient */
struct _fillspec;

/* One element of a path as jgraphics_path_getpathelems lists it: 0 move to
 * (x1, y1), 1 line to (x1, y1), 2 quadratic through (x1, y1) to (x2, y2),
 * 3 cubic through (x1, y1) and (x2, y2) to (x3, y3), 4 close. Unused
 * coordinates are 0. 28 bytes. */
typedef struct _jgraphics_path_elem {
    float x1;
    float y1;
    float x2;
    float y2;
    float x3;
    float y3;
    int type;
} t_jgraphics_path_elem;

/* Pattern kinds (jgraphics_pattern_get_type). */
typedef enum _jgraphics_pattern_type {
    JGRAPHICS_PATTERN_TYPE_SOLID = 0,
    JGRAPHICS_PATTERN_TYPE_SURFACE = 1,
    JGRAPHICS_PATTERN_TYPE_LINEAR = 2,
    JGRAPHICS_PATTERN_TYPE_RADIAL = 3
} t_jgraphics_pattern_type;

/* ------------------------------------------------------------- contexts */

/* A context on the surface (one reference taken), base transform identity.
 * With null it draws into a temporary 1 x 1 ARGB surface of its own. */
t_jgraphics *jgraphics_create(t_jsurface *target);
/* As jgraphics_create, the base transform a uniform scaling by zoom. */
t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom);
t_jgraphics *jgraphics_reference(t_jgraphics *g);
/* At 0 the states go, then the target reference. An on-screen context
 * restores the caller's graphics state of every save still pending. */
void jgraphics_destroy(t_jgraphics *g);
/* The target surface; the current state's surface (a group's while one is
 * open). No reference is added. */
t_jsurface *jgraphics_get_target(t_jgraphics *g);
t_jsurface *jgraphics_get_group_target(t_jgraphics *g);

/* Pushes a copy of the current state (transform, source, line settings,
 * clip); restore on an empty stack does nothing. The current path is the
 * context's and is not saved. */
void jgraphics_save(t_jgraphics *g);
void jgraphics_restore(t_jgraphics *g);

/* Groups: drawing goes into an offscreen image covering the drawing area
 * within the clip until the group is popped. pop_group answers a new image
 * pattern (the caller's reference) that paints the group where it was
 * drawn; pop_group_to_source makes it the source; pop_group_surface
 * answers the surface with one reference for the caller. */
void jgraphics_push_group(t_jgraphics *g);
t_jpattern *jgraphics_pop_group(t_jgraphics *g);
void jgraphics_pop_group_to_source(t_jgraphics *g);
t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g);

/* The user transform: each step goes in front of it (acts on user points
 * first). */
void jgraphics_translate(t_jgraphics *g, double tx, double ty);
void jgraphics_scale(t_jgraphics *g, double sx, double sy);
void jgraphics_rotate(t_jgraphics *g, double angle);
void jgraphics_transform(t_jgraphics *g, const t_jmatrix *matrix);
void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *matrix);
void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *matrix);
void jgraphics_identity_matrix(t_jgraphics *g);
/* User space to base space and back (the base transform is ignored). */
void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y);
void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y);
/* Applied to colours chosen afterwards: channel * scale + offset. */
void jgraphics_scale_source_rgba(t_jgraphics *g, double redscale, double greenscale,
                                 double bluescale, double alphascale);
void jgraphics_translate_source_rgba(t_jgraphics *g, double redoffset, double greenoffset,
                                     double blueoffset, double alphaoffset);

/* ---------------------------------------------------------------- paths */

void jgraphics_new_path(t_jgraphics *g);
/* A copy of the current path as stored (base space); the caller frees it
 * with jgraphics_path_destroy. */
t_jpath *jgraphics_copy_path(t_jgraphics *g);
void jgraphics_path_destroy(t_jpath *path);
/* Appends the handle's path through the user transform. */
void jgraphics_append_path(t_jgraphics *g, t_jpath *path);
void jgraphics_close_path(t_jgraphics *g);
void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius);
/* The current point in user space ((0, 0) of base space for an empty
 * path); both pointers required. */
void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y);
void jgraphics_move_to(t_jgraphics *g, double x, double y);
void jgraphics_rel_move_to(t_jgraphics *g, double x, double y);
void jgraphics_line_to(t_jgraphics *g, double x, double y);
void jgraphics_rel_line_to(t_jgraphics *g, double x, double y);
void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3);
void jgraphics_rel_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                            double y3);
/* Arcs: at most one full turn, joined to the current point by a line.
 * Angles that are not finite add nothing. */
void jgraphics_arc(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                   double angle2);
void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                            double angle2);
void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double radiusx, double radiusy,
                       double angle1, double angle2);
/* A closed pie segment; with innerradius above 0, a ring section whose
 * inner radius is that proportion of the radius. */
void jgraphics_piesegment(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                          double angle2, double innercircleproportionalsize);
void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height);
/* The corners are quarter ellipses ovalwidth x ovalheight (full sizes). */
void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double width, double height,
                                 double ovalwidth, double ovalheight);
/* The ellipse inscribed in the rectangle, through the user transform. */
void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height);
/* The same ellipse with its points stored unchanged (no user transform). */
void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height);
void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3);
/* A speech bubble: a rounded body with a pointer to the tip leaving side
 * whichside (0 top, 1 left, 2 bottom, 3 right) at arrowedgeprop along it,
 * arrowwidth wide. A body of 1 or less adds nothing; the corner is at most
 * half the smaller side. */
void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth,
                      double bodyheight, double cornersize, double arrowtipx, double arrowtipy,
                      long whichside, double arrowedgeprop, double arrowwidth);
/* 1 when the user point lies inside the current path (tolerance 1.0). */
long jgraphics_in_fill(t_jgraphics *g, double x, double y);
/* 1 when the segment (user space) crosses the current path. */
long jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2);
/* The bounding box of the current path in user space; all four required. */
void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2);
/* Hatches with 45-degree lines pixels wide (callers clip to the box). Does
 * nothing for pixels, width or height not above 0 or not finite, and draws
 * at most the limit's number of lines. */
void jgraphics_diagonal_line_fill(t_jgraphics *g, double pixels, double x, double y, double width,
                                  double height);

/* Path handles. */
/* The outline of stroking the path (join 0 miter, 1 round, 2 bevel; cap 0
 * butt, 1 round, 2 square): a new handle. */
t_jpath *jgraphics_path_createstroked(t_jpath *p, double thickness, long join, long cap);
long jgraphics_path_intersectsline(t_jpath *p, double x1, double y1, double x2, double y2);
double jgraphics_path_getlength(t_jpath *p);
void jgraphics_path_getpointalongpath(t_jpath *p, double distance, double *x, double *y);
/* The nearest point of the path (outputs may be null); answers its
 * distance along the path. */
double jgraphics_path_getnearestpoint(t_jpath *p, double x, double y, double *path_x,
                                      double *path_y);
/* The number of elements; *elems is a new cleared block (sysmem_freeptr). */
long jgraphics_path_getpathelems(t_jpath *p, t_jgraphics_path_elem **elems);

/* ------------------------------------------------------------- patterns */

t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha);
/* Takes a reference to the surface. */
t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface);
t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1);
/* Centred on (cx0, cy0), reaching the last colour at (cx1, cy1); the
 * radii are kept but not used. */
t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double r0, double cx1,
                                            double cy1, double r1);
/* Gradients only (ignored by other kinds). A gradient without stops draws
 * nothing; with one it fills with that colour. */
void jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red,
                                           double green, double blue, double alpha);
/* Adds the gradient's colour at 0.5 as a stop at the proportion; 0. */
long jgraphics_pattern_add_color_for_proportion(t_jpattern *pattern, double proportion);
t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern);
void jgraphics_pattern_destroy(t_jpattern *pattern);
long jgraphics_pattern_get_type(t_jpattern *pattern);
void jgraphics_pattern_set_extend(t_jpattern *pattern, long extend);
long jgraphics_pattern_get_extend(t_jpattern *pattern);
/* The pattern matrix maps user space to pattern space. */
void jgraphics_pattern_set_matrix(t_jpattern *pattern, const t_jmatrix *matrix);
void jgraphics_pattern_get_matrix(t_jpattern *pattern, t_jmatrix *matrix);
/* The matrix followed by the step; null is ignored. */
void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty);
void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy);
void jgraphics_pattern_rotate(t_jpattern *pattern, double angle);
void jgraphics_pattern_identity_matrix(t_jpattern *pattern);
/* An image pattern's surface (no reference added), else null. */
t_jsurface *jgraphics_pattern_get_surface(t_jpattern *pattern);

/* -------------------------------------------------------------- sources */

/* Takes a reference; setting the current source again changes nothing. */
void jgraphics_set_source(t_jgraphics *g, t_jpattern *source);
void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha);
void jgraphics_set_source_jrgba(t_jgraphics *g, const _jrgba *rgba);
void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue);
/* The surface's pixel (0, 0) lands on the user point (x, y). */
void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x, double y);
/* Index 0: the 8 x 8 one-pixel checkerboard (top-left black). */
void jgraphics_set_source_shared(t_jgraphics *g, long index);
/* Makes the shared sources, once, and points the preferences' hooks at
 * the rendering settings (graphics/jgraphics_text.h). */
void jgraphics_init(void);

/* Sets the source from a fill description; answers the gradient (one
 * reference for the caller) or null for a solid fill. */
t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, struct _fillspec *desc, _jrect *box);
/* A new linear gradient across the box's size (its x and y are not added)
 * from colour 1 to colour 2; a proportion other than 0.5 moves the mid
 * colour there. */
void jgraphics_gradient_with_points(const _jrgba *color1, const _jrgba *color2, const _jrect *box,
                                    t_jpattern **gradient, double x1, double y1, double x2,
                                    double y2, double proportion);
/* As above, the ends from the angle in degrees (0 left to right, 270 top
 * to bottom). */
void jgraphics_gradient_setup(const _jrgba *color1, const _jrgba *color2, const _jrect *box,
                              t_jpattern **gradient, double proportion, double angle);

/* ------------------------------------------ filling, stroking, clipping */

void jgraphics_set_line_width(t_jgraphics *g, double width);
double jgraphics_get_line_width(t_jgraphics *g);
/* 0 butt, 1 round, any other square. */
void jgraphics_set_line_cap(t_jgraphics *g, long cap);
long jgraphics_get_line_cap(t_jgraphics *g);
/* 0 miter, 1 round, any other bevel. */
void jgraphics_set_line_join(t_jgraphics *g, long join);
long jgraphics_get_line_join(t_jgraphics *g);
/* 0 non-zero winding, any other even-odd. */
void jgraphics_set_fill_rule(t_jgraphics *g, long rule);
long jgraphics_get_fill_rule(t_jgraphics *g);
/* Lengths that are not finite or not above 0 are dropped; none left (or a
 * count of 0) means solid lines. The offset is kept but strokes start at
 * the beginning of the pattern. */
void jgraphics_set_dash(t_jgraphics *g, double *dashes, long numdashes, double offset);

void jgraphics_fill(t_jgraphics *g);
void jgraphics_fill_preserve(t_jgraphics *g);
void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha);
void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha);
/* A dashed stroke with more dashes than the limit is drawn solid. */
void jgraphics_stroke(t_jgraphics *g);
void jgraphics_stroke_preserve(t_jgraphics *g);
void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha);
void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha);
/* Fills the whole clip with the source; the path is untouched. */
void jgraphics_paint(t_jgraphics *g);
void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha);
/* Narrows the clip to the integer box spanned by the two mapped corners;
 * jgraphics_restore widens it again. */
void jgraphics_clip(t_jgraphics *g, double x, double y, double width, double height);
/* The clip's bounding box in the context's user space, for painting only
 * what shows: 0, or -1 (r untouched) for a context without a surface. */
long jgraphics_get_clip_rect(t_jgraphics *g, _jrect *r);

/* Integer rectangles and lines in the colour of the last solid source. */
void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width, double height);
void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width, double height,
                                   double border);
void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2,
                              double linewidth);
/* Draws the source area of the surface into the destination, at the
 * opacity of the state colour's alpha, untinted. */
void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, _jrect srcRect, _jrect destRect);
void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s);

#ifdef __cplusplus
}
#endif

#endif
