// The drawing test box's routines. Most scale the context to the box and
// draw in the unit square with lines 0.04 wide.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/locatefile.h"
#include "files/path.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_tester.h"
#include "kiv.h"

namespace {

// The media of the box being painted, borrowed: nothing here frees the struct itself, so it must
// outlive its time as the current one. jgraphics_tester_set_current sets it before a routine runs.
// While it is null, the text grid falls back on its own text, and the strip chart, image and SVG
// routines draw nothing.
t_jgraphics_tester_media *s_current = nullptr;

// Puts the context in box units: in a box of 200 by 200, (0.5, 0.5) lands at (100, 100) and a line
// is 8 pixels thick. The scale multiplies what is already there, so call it once per context.
void unit_square(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, w, h);
    jgraphics_set_line_width(g, 0.04);
}

// The named image from the search path (one reference for the caller), or
// null after saying it is missing.
t_jsurface *search_path_image(const char *name)
{
    // The lookup takes a writable buffer, so it works on a copy and the message below still shows
    // the name as it was asked for.
    char buf[KIV_PATH_BUFSIZE];
    std::strncpy(buf, name, sizeof buf - 1);
    // strncpy writes no terminator when the name fills the count; a longer name is cut here.
    buf[sizeof buf - 1] = 0;
    pathid path = 0;
    filetype type = 0;
    t_jsurface *s = nullptr;
    // Zero means found, and path then holds the folder to load from.
    if (locatefile_extended(buf, &path, &type, nullptr, 0) == 0)
        s = jgraphics_image_surface_create_referenced(buf, path);
    // Reached both when the file is not found and when it is found but gives no surface.
    if (!s)
        post("can't find %s", name);
    return s;
}

// The curved triangle of several routines.
void curved_triangle(t_jgraphics *g)
{
    // The path runs (0.5, 0.1), (0.9, 0.9), (0.5, 0.9), then curves round to (0.5, 0.5). It is
    // left open: a caller that wants the last side closes it, and one that strokes it as it is
    // shows the gap.
    jgraphics_move_to(g, 0.5, 0.1);
    jgraphics_line_to(g, 0.9, 0.9);
    jgraphics_rel_line_to(g, -0.4, 0.0);
    jgraphics_curve_to(g, 0.2, 0.9, 0.2, 0.5, 0.5, 0.5);
}

// Applies no scale and no line width of its own: the square is one context unit wide, centred on
// the origin, and is stroked with the settings the caller left.
void tester_rectangle(t_jgraphics *g, double, double)
{
    jgraphics_rectangle(g, -0.5, -0.5, 1, 1);
    jgraphics_stroke(g);
}

// Draws the arc, a dot at its centre and the two radii that bound it. The flag changes just the
// main arc: from 45 to 180 degrees the positive way sweeps 135 degrees, the negative way the other
// 225.
void arc_with_helpers(t_jgraphics *g, double w, double h, bool negative)
{
    unit_square(g, w, h);
    const double xc = 0.5, yc = 0.5, radius = 0.4;
    const double angle1 = M_PI / 4, angle2 = M_PI;
    if (negative)
        jgraphics_arc_negative(g, xc, yc, radius, angle1, angle2);
    else
        jgraphics_arc(g, xc, yc, radius, angle1, angle2);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_arc(g, xc, yc, 0.05, 0, 2 * M_PI);
    jgraphics_fill(g);
    jgraphics_set_line_width(g, 0.03);
    // With equal angles the arc has no length and serves to put the path on the circle at that
    // angle, without working out the sine and cosine. The line to the centre then makes the
    // radius.
    jgraphics_arc(g, xc, yc, radius, angle1, angle1);
    jgraphics_line_to(g, xc, yc);
    jgraphics_arc(g, xc, yc, radius, angle2, angle2);
    jgraphics_line_to(g, xc, yc);
    jgraphics_stroke(g);
}

void snippet_arc(t_jgraphics *g, double w, double h)
{
    arc_with_helpers(g, w, h, false);
}

void snippet_arc_negative(t_jgraphics *g, double w, double h)
{
    arc_with_helpers(g, w, h, true);
}

void snippet_curve_rectangle(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    const double x0 = 0.1, y0 = 0.1, rw = 0.8, rh = 0.8, radius = 0.4;
    const double x1 = x0 + rw, y1 = y0 + rh;
    // Corners of this radius need twice its length along the top. Here 0.8 / 2 equals 0.4, so the
    // test fails and the second branch runs, with its straight edges shrunk to about nothing.
    if (rw / 2 < radius) {
        jgraphics_move_to(g, x0, (y0 + y1) / 2);
        jgraphics_curve_to(g, x0, y0, x0, y0, (x0 + x1) / 2, y0);
        jgraphics_curve_to(g, x1, y0, x1, y0, x1, (y0 + y1) / 2);
        jgraphics_curve_to(g, x1, y1, x1, y1, (x1 + x0) / 2, y1);
        jgraphics_curve_to(g, x0, y1, x0, y1, x0, (y0 + y1) / 2);
    } else {
        jgraphics_move_to(g, x0, y0 + radius);
        // Both control points sit on the corner itself, so the curve leaves each edge along that
        // edge and bulges nearer to the corner than a quarter circle would.
        jgraphics_curve_to(g, x0, y0, x0, y0, x0 + radius, y0);
        jgraphics_line_to(g, x1 - radius, y0);
        jgraphics_curve_to(g, x1, y0, x1, y0, x1, y0 + radius);
        jgraphics_line_to(g, x1, y1 - radius);
        jgraphics_curve_to(g, x1, y1, x1, y1, x1 - radius, y1);
        jgraphics_line_to(g, x0 + radius, y1);
        jgraphics_curve_to(g, x0, y1, x0, y1, x0, y1 - radius);
    }
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0.5, 0.5, 1);
    // The path must survive the fill, because the half-transparent outline below is stroked along
    // it and mixes with the fill on its inner half.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.5, 0, 0, 0.5);
    jgraphics_stroke(g);
}

void snippet_curve_to(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    const double x = 0.1, y = 0.5, x1 = 0.4, y1 = 0.9, x2 = 0.6, y2 = 0.1, x3 = 0.9, y3 = 0.5;
    jgraphics_move_to(g, x, y);
    jgraphics_curve_to(g, x1, y1, x2, y2, x3, y3);
    jgraphics_stroke(g);
    // The helper lines join each end of the curve to its control point. They are two separate
    // pieces of one path, so a single stroke paints them in the same translucent red.
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.03);
    jgraphics_move_to(g, x, y);
    jgraphics_line_to(g, x1, y1);
    jgraphics_move_to(g, x2, y2);
    jgraphics_line_to(g, x3, y3);
    jgraphics_stroke(g);
}

// Expects the path to be built already. The fill comes first because half the outline's width lies
// inside the shape and would be covered by a later fill.
void fill_blue_stroke_black(t_jgraphics *g)
{
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

void snippet_fill_and_stroke2(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    curved_triangle(g);
    jgraphics_close_path(g);
    // A second closed figure in the same path, a diamond through (0.25, 0.1), (0.45, 0.3), (0.25,
    // 0.5) and (0.05, 0.3). One fill and one stroke then treat both figures together.
    jgraphics_move_to(g, 0.25, 0.1);
    jgraphics_rel_line_to(g, 0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, -0.2);
    jgraphics_close_path(g);
    fill_blue_stroke_black(g);
}

void snippet_fill_and_stroke(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    curved_triangle(g);
    jgraphics_close_path(g);
    fill_blue_stroke_black(g);
}

void snippet_gradient(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // The gradient runs down the unit square. A stop's place comes from its offset and not from
    // the order of the calls, so this is white at the top (0) and black at the bottom (1).
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_set_source(g, p);
    jgraphics_fill(g);
    // Released after the fill that uses it; the variable is then free for the second pattern.
    jgraphics_pattern_destroy(p);
    // The small inner circle is centred at (0.45, 0.4), up and left of the ball's own centre at
    // (0.5, 0.5), which makes the white start look like a highlight.
    p = jgraphics_pattern_create_radial(0.45, 0.4, 0.1, 0.4, 0.4, 0.5);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
    jgraphics_set_source(g, p);
    jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * M_PI);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
}

// The picture of the two image routines (one reference for the caller)
// and its size, the context turned by 45 degrees about the box's centre;
// null when the picture is missing.
t_jsurface *picture_turned(t_jgraphics *g, double w, double h, double *iw, double *ih)
{
    // On a missing picture this returns before the sizes are written or the context is touched, so
    // a caller must test the result before it reads either size.
    t_jsurface *img = search_path_image("prototypes1.png");
    if (!img)
        return nullptr;
    *iw = double(jgraphics_image_surface_get_width(img));
    *ih = double(jgraphics_image_surface_get_height(img));
    // The origin has to reach the centre before the turn, since a rotation is made about the
    // current origin.
    jgraphics_scale(g, w, h);
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_rotate(g, M_PI / 4);
    return img;
}

void snippet_image(t_jgraphics *g, double w, double h)
{
    double iw, ih;
    t_jsurface *img = picture_turned(g, w, h, &iw, &ih);
    if (!img)
        return;
    // One unit becomes one image pixel, then the image's middle is moved onto the turning point.
    // For a picture of 200 by 100, pixel (100, 50) lands at the centre of the box.
    jgraphics_scale(g, 1.0 / iw, 1.0 / ih);
    jgraphics_translate(g, -0.5 * iw, -0.5 * ih);
    jgraphics_set_source_surface(g, img, 0, 0);
    // The image pattern repeats: only the image's own square is filled.
    jgraphics_rectangle(g, 0, 0, iw, ih);
    jgraphics_fill(g);
    // Gives back the reference that picture_turned handed over, once the fill has used the image.
    jgraphics_surface_destroy(img);
}

void snippet_imagepattern(t_jgraphics *g, double w, double h)
{
    double iw, ih;
    t_jsurface *img = picture_turned(g, w, h, &iw, &ih);
    if (!img)
        return;
    t_jpattern *p = jgraphics_pattern_create_for_surface(img);
    // A unit square turned by 45 degrees is about 1.414 across, so shrinking it by that factor
    // makes its corners just touch the sides of the box.
    jgraphics_scale(g, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0));
    jgraphics_translate(g, -0.5, -0.5);
    t_jmatrix m;
    // The matrix maps drawing coordinates to image pixels: 0 to 1 covers five image widths and
    // heights, so the picture repeats five times each way and 0.2 is one whole picture.
    jgraphics_matrix_init_scale(&m, iw * 5, ih * 5);
    jgraphics_pattern_set_matrix(p, &m);
    jgraphics_set_source(g, p);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(img);
}

void snippet_path(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    curved_triangle(g);
    jgraphics_stroke(g);
}

void snippet_set_line_cap(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_line_width(g, 0.12);
    const double xs[] = {0.25, 0.5, 0.75};
    // The cap style belongs to the whole stroke, so each line is stroked by itself. The cap number
    // also picks the line's x.
    for (long cap = 0; cap < 3; cap++) {
        jgraphics_set_line_cap(g, cap);
        jgraphics_move_to(g, xs[cap], 0.2);
        jgraphics_line_to(g, xs[cap], 0.8);
        jgraphics_stroke(g);
    }
    // Thin red lines over the same end points show where the lines really end; the black beyond
    // 0.2 and 0.8 is the cap.
    jgraphics_set_source_rgb(g, 1, 0.2, 0.2);
    jgraphics_set_line_width(g, 0.01);
    for (double x : xs) {
        jgraphics_move_to(g, x, 0.2);
        jgraphics_line_to(g, x, 0.8);
    }
    jgraphics_stroke(g);
}

void snippet_set_line_join(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_line_width(g, 0.16);
    const long joins[] = {0, 2, 1}; // miter, bevel, round
    // The three corners start at y 0.33, 0.63 and 0.93 and peak 0.2 higher. The join is read when
    // the path is stroked, so it may be set after the path is built, but each corner needs its own
    // stroke.
    for (int i = 0; i < 3; i++) {
        jgraphics_move_to(g, 0.3, 0.33 + 0.3 * i);
        jgraphics_rel_line_to(g, 0.2, -0.2);
        jgraphics_rel_line_to(g, 0.2, 0.2);
        jgraphics_set_line_join(g, joins[i]);
        jgraphics_stroke(g);
    }
}

void snippet_dash(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // Lengths drawn and skipped in turn: 0.20 on, 0.05 off, 0.05 on, 0.05 off, a cycle of 0.35.
    // Within that cycle an offset of -0.2 is the same place as 0.15, which is 0.05 before the end
    // of the long dash.
    double dashes[] = {0.20, 0.05, 0.05, 0.05};
    jgraphics_set_dash(g, dashes, 4, -0.2);
    curved_triangle(g);
    jgraphics_stroke(g);
}

void snippet_long_lines(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    const double colours[4][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; i++) {
        // The lines stand at x 0.1 to 0.4 and run 50 to 80 box heights both ways, so almost all of
        // their length has to be clipped. One stroke each, as a stroke has a single colour.
        const double x = 0.1 * (i + 1), reach = 50 + 10 * i;
        jgraphics_move_to(g, x, -reach);
        jgraphics_line_to(g, x, reach);
        jgraphics_set_source_rgb(g, colours[i][0], colours[i][1], colours[i][2]);
        jgraphics_stroke(g);
    }
}

void snippet_multi_segment_caps(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // Three separate pieces in one path: the single stroke below gives each its own pair of caps.
    // Width and cap count although they are set after the path, because the stroke reads them.
    for (double y : {0.3, 0.5, 0.7}) {
        jgraphics_move_to(g, 0.2, y);
        jgraphics_line_to(g, 0.8, y);
    }
    jgraphics_set_line_width(g, 0.12);
    jgraphics_set_line_cap(g, 1);
    jgraphics_stroke(g);
}

void snippet_self_intersect(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_move_to(g, 0.3, 0.3);
    jgraphics_line_to(g, 0.7, 0.3);
    // Goes back over the segment just drawn, then turns down, so the thick line overlaps itself
    // within one stroke.
    jgraphics_line_to(g, 0.5, 0.3);
    jgraphics_line_to(g, 0.5, 0.7);
    jgraphics_set_line_width(g, 0.22);
    jgraphics_set_line_cap(g, 1);
    jgraphics_set_line_join(g, 1);
    jgraphics_stroke(g);
}

void snippet_clock(t_jgraphics *g, double w, double h)
{
    // The white ground is painted before the scale and the move, so that the later drawing lies on
    // top of it.
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_paint(g);
    unit_square(g, w, h);
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 0.05);
    jgraphics_arc(g, 0, 0, 0.4, 0, 2 * M_PI);
    jgraphics_stroke(g);
    // The mark at twelve: y grows downwards, so the top of the face is at negative y once the
    // origin is in the centre.
    jgraphics_arc(g, 0, -0.33, 0.04, 0, 2 * M_PI);
    jgraphics_fill(g);
    // A fixed time (ten past ten), so that the face is the same at every
    // paint.
    jgraphics_set_line_cap(g, 1);
    struct Hand {
        double degrees_from_twelve, length;
    };
    // The hour hand stands at 10 hours and 10 minutes, 10 x 30 + 5 = 305 degrees; the minute hand
    // at 10 x 6 = 60.
    for (const Hand &hand : {Hand{305, 0.2}, Hand{60, 0.32}}) {
        // Angle 0 points to three o'clock, hence the 90 taken off. The minute hand becomes -30
        // degrees and ends near (0.28, -0.16), up and to the right.
        const double a = (hand.degrees_from_twelve - 90) * M_PI / 180;
        jgraphics_move_to(g, 0, 0);
        jgraphics_line_to(g, hand.length * std::cos(a), hand.length * std::sin(a));
        jgraphics_stroke(g);
    }
}

// The green square outlined in blue of the group and off-screen routines.
void green_square(t_jgraphics *g)
{
    jgraphics_rectangle(g, 0.2, 0.2, 0.6, 0.6);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_stroke(g);
}

void snippet_group(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    // The square is collected apart and then painted once at half strength. Were its fill and
    // outline each drawn at half strength, the green would show through the inner half of the blue
    // line.
    jgraphics_push_group(g);
    green_square(g);
    jgraphics_pop_group_to_source(g);
    jgraphics_paint_with_alpha(g, 0.5);
}

// Gives the effect of snippet_group by hand: the square is drawn opaque on a surface of its own,
// which is then painted at half strength over the red.
void snippet_offscreen(t_jgraphics *g, double w, double h)
{
    // Rounded up so that a fractional box is still covered: a width of 99.5 gives 100 pixels.
    t_jsurface *off = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(std::ceil(w)),
                                                     long(std::ceil(h)));
    if (!off)
        return;
    t_jgraphics *og = jgraphics_create(off);
    unit_square(og, w, h);
    green_square(og);
    jgraphics_destroy(og);
    // The box's own context was not scaled, so one surface pixel falls on one unit of the box.
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    jgraphics_set_source_surface(g, off, 0, 0);
    jgraphics_paint_with_alpha(g, 0.5);
    jgraphics_surface_destroy(off);
}

void snippet_doughnut(t_jgraphics *g, double w, double h)
{
    // Two squares of 100 units in opposite corners. In a box of 150 by 150 they overlap from 50 to
    // 100 both ways, and the even-odd rule (1) leaves that part empty as the hole. From 200 units
    // up they no longer overlap.
    jgraphics_rectangle(g, 0, 0, 100, 100);
    jgraphics_rectangle(g, w - 100, h - 100, 100, 100);
    jgraphics_set_fill_rule(g, 1);
    jgraphics_fill(g);
}

void fill_path_with_surface(t_jgraphics *g, double w, double h)
{
    t_jsurface *off = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(std::ceil(w)),
                                                     long(std::ceil(h)));
    if (!off)
        return;
    t_jgraphics *og = jgraphics_create(off);
    jgraphics_set_source_rgb(og, 0.2, 0.4, 0.8);
    jgraphics_diagonal_line_fill(og, 2, 0, 0, w, h);
    jgraphics_destroy(og);
    jgraphics_set_source_surface(g, off, 0, 0);
    // This reference goes before the fill, so the fill relies on the context holding on to its own
    // source.
    jgraphics_surface_destroy(off);
    jgraphics_rectangle_rounded(g, 10, 10, w - 20, h - 20, 30, 30);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

void antialiased_lines(t_jgraphics *g, double w, double h)
{
    // A line one unit wide at 10.5 or 30.5 covers one pixel column exactly; at 20 or 40 it
    // straddles two, and smoothing spreads it over both.
    for (double x : {10.5, 20.0, 30.5, 40.0}) {
        jgraphics_move_to(g, x, 10);
        jgraphics_line_to(g, x, h - 10);
    }
    jgraphics_move_to(g, 50, 10);
    jgraphics_line_to(g, w - 10, h - 10);
    jgraphics_move_to(g, w - 10, 10);
    jgraphics_line_to(g, 50, h - 10);
    jgraphics_stroke(g);
}

void image_surface_draw(t_jgraphics *g, double w, double h)
{
    t_jsurface *img = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    if (!img)
        return;
    for (long y = 0; y < 256; y++)
        for (long x = 0; x < 256; x++)
            jgraphics_image_surface_set_pixel(img, x, y, {0.1, 0.1, 1, 1});
    // Source rectangle first, then the target: the plain blue image is stretched to the box,
    // whatever its shape.
    jgraphics_image_surface_draw(g, img, {0, 0, 256, 256}, {0, 0, w, h});
    jgraphics_surface_destroy(img);
}

// A strip chart: each paint moves the kept image left by one pixel and
// adds a column whose dot follows a slow sine.
void tester_scroll(t_jgraphics *g, double w, double h)
{
    // The image and the step count live in the media, not here, which is how the chart carries on
    // from one paint to the next.
    t_jgraphics_tester_media *m = s_current;
    const long iw = long(std::ceil(w)), ih = long(std::ceil(h));
    if (!m || iw < 1 || ih < 1)
        return;
    // A resized box drops the old image, and the chart starts again empty with the sine back at
    // step 0.
    if (m->scroll && (jgraphics_image_surface_get_width(m->scroll) != iw ||
                      jgraphics_image_surface_get_height(m->scroll) != ih)) {
        jgraphics_surface_destroy(m->scroll);
        m->scroll = nullptr;
    }
    if (!m->scroll) {
        m->scroll = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
        m->scroll_steps = 0;
        if (!m->scroll)
            return;
    }
    jgraphics_image_surface_scroll(m->scroll, 0, 0, int(iw), int(ih), -1, 0, nullptr);
    // The column freed on the right still has to be emptied, or the old dot would stay there and
    // smear into a line.
    jgraphics_image_surface_clear(m->scroll, int(iw - 1), 0, 1, int(ih));
    // The sine swings about the middle, 3 pixels short of the edges to leave room for the dot's
    // three rows: at a height of 100, y stays between 3 and 97. A step of 0.1 makes a full wave in
    // about 63 paints.
    const double y = ih / 2.0 + (ih / 2.0 - 3) * std::sin(m->scroll_steps * 0.1);
    for (long dy = -1; dy <= 1; dy++)
        jgraphics_image_surface_set_pixel(m->scroll, iw - 1, long(y) + dy, {0, 0.5, 0, 1});
    m->scroll_steps++;
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_paint(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_image_surface_draw_fast(g, m->scroll);
}

void tester_strokeroundedrect(t_jgraphics *g, double w, double h)
{
    // The line lies half on each side of its outline, so a width of 50 on an inset of 50 paints
    // from 25 to 75 units in from the edges.
    jgraphics_rectangle_rounded(g, 50, 50, w - 100, h - 100, 20, 20);
    jgraphics_set_line_width(g, 50);
    jgraphics_stroke(g);
}

void tester_ellipsevsoval(t_jgraphics *g, double w, double h)
{
    // At half scale, shapes of the full box size fill its upper left quarter and the line of 2
    // comes out 1 thick. The green ellipse goes over the red oval in the same bounds, so red shows
    // where the two outlines differ.
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_set_line_width(g, 2);
    jgraphics_oval(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_stroke(g);
    jgraphics_ellipse(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 0, 0.6, 0);
    jgraphics_stroke(g);
}


// Copies of an SVG drawing across the box at most.
constexpr long kSvgCopiesMax = 1024;

// The text the text-layout grid shows.
constexpr const char *kTesterText = "testing the textlayout stuff";

// The text in a 3 x 3 grid of outlined cells: left, centred and right
// across, top, centred and bottom down, Arial 16.
void tester_textlayout(t_jgraphics *g, double w, double h)
{
    static const long across[3] = {JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                                   JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED,
                                   JGRAPHICS_TEXT_JUSTIFICATION_RIGHT};
    static const long down[3] = {JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                                 JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED,
                                 JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM};
    t_jfont *font = jfont_create("Arial", 0, 0, 16);
    t_jtextlayout *layout = jtextlayout_create();
    const double cw = w / 3, ch = h / 3;
    jgraphics_set_line_width(g, 1);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            const double x = col * cw, y = row * ch;
            // Half a unit in from the cell's edge, a line of 1 stays inside its cell and does not
            // share pixels with the neighbour's line when the edges are whole numbers.
            jgraphics_rectangle(g, x + 0.5, y + 0.5, cw - 1, ch - 1);
            jgraphics_stroke(g);
            // One layout serves all nine cells, because setting it clears the glyphs of the cell
            // before. The flags are separate bits, so adding one of each table combines them.
            jtextlayout_set(layout, s_current && s_current->text ? s_current->text : kTesterText, font, x, y, cw, ch, across[col] + down[row], 0);
            jtextlayout_draw(layout, g);
        }
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

// The letter "f" in bold Arial 8 at (5, 13).
void tester_showtext(t_jgraphics *g, double, double)
{
    jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g, 8);
    // The current point is the left end of the baseline, not the top of the letter; showing the
    // text moves it on by the text's width.
    jgraphics_move_to(g, 5, 13);
    jgraphics_show_text(g, "f");
}

// "herding cats" laid out in the upper half, drawn there and again half a
// box lower through the user transform.
void tester_textlayouttransformed(t_jgraphics *g, double w, double h)
{
    t_jfont *font = jfont_create("Arial", 0, 0, 16);
    t_jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, "herding cats", font, 0, 0, w, h / 2, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                    0);
    jtextlayout_draw(layout, g);
    // Drawing a layout applies the transform in force at that moment to glyphs placed earlier, so
    // moving the context is enough and the text is not laid out again.
    jgraphics_translate(g, 0, h / 2);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

// The position is the number callers ask for (0 is the rectangle, 17 the clock), so inserting or
// reordering entries renumbers the routines after them. Keep the array size in step: too many
// entries do not compile, too few leave null pointers at the end.
const jgraphics_tester_routine s_routines[JGRAPHICS_TESTER_ROUTINES] = {
    tester_rectangle,
    snippet_arc,
    snippet_arc_negative,
    snippet_curve_rectangle,
    snippet_curve_to,
    snippet_fill_and_stroke2,
    snippet_fill_and_stroke,
    snippet_gradient,
    snippet_image,
    snippet_imagepattern,
    snippet_path,
    snippet_set_line_cap,
    snippet_set_line_join,
    snippet_dash,
    snippet_long_lines,
    snippet_multi_segment_caps,
    snippet_self_intersect,
    snippet_clock,
    snippet_group,
    snippet_offscreen,
    snippet_doughnut,
    fill_path_with_surface,
    antialiased_lines,
    image_surface_draw,
    tester_textlayout,
    tester_scroll,
    tester_showtext,
    tester_strokeroundedrect,
    tester_textlayouttransformed,
    tester_ellipsevsoval,
};

} // namespace

extern "C" {

// Null for a number outside the table, so a caller has to test the result before calling it.
jgraphics_tester_routine jgraphics_tester_routine_get(long n)
{
    return n >= 0 && n < JGRAPHICS_TESTER_ROUTINES ? s_routines[n] : nullptr;
}

void jgraphics_tester_set_current(t_jgraphics_tester_media *media)
{
    s_current = media;
}

// Drops the drawing objects and nulls their fields, so that a later paint or a second clear finds
// no stale pointer; the strip chart then begins anew. The text field is not touched.
void jgraphics_tester_media_clear(t_jgraphics_tester_media *media)
{
    if (!media)
        return;
    jgraphics_surface_destroy(media->image);
    jgraphics_surface_destroy(media->scroll);
    jsvg_destroy(media->svg);
    media->svg = nullptr;
    media->image = nullptr;
    media->scroll = nullptr;
    media->scroll_steps = 0;
}

void jgraphics_tester_image(t_jgraphics *g, double w, double h)
{
    t_jsurface *img = s_current ? s_current->image : nullptr;
    if (!img)
        return;
    const double iw = double(jgraphics_image_surface_get_width(img));
    const double ih = double(jgraphics_image_surface_get_height(img));
    // Each axis has its own factor, so the proportions are not kept: an image of 400 by 100 in a
    // box of 200 by 200 is scaled by 0.5 and 2.
    jgraphics_scale(g, w / iw, h / ih);
    jgraphics_set_source_surface(g, img, 0, 0);
    jgraphics_rectangle(g, 0, 0, iw, ih);
    jgraphics_fill(g);
}

void jgraphics_tester_svg(t_jgraphics *g, double w, double)
{
    t_jsvg *svg = s_current ? s_current->svg : nullptr;
    if (!svg)
        return;
    double sw = 0, sh = 0;
    jsvg_get_size(svg, &sw, &sh);
    // Written as negated comparisons so that a NaN is turned away too, along with zero, which
    // would otherwise be divided by below.
    if (!(sw > 0) || !(w > 0))
        return;
    // A drawing a pixel wide across a wide box: enough copies to cover it,
    // never an unbounded loop.
    const long copies = long(std::min(std::ceil(w / sw), double(kSvgCopiesMax)));
    for (long i = 0; i < copies; i++) {
        jgraphics_save(g);
        // The offset is counted from the first copy, so the save and restore around it are needed
        // to keep the moves from adding up.
        jgraphics_translate(g, double(i) * sw, 0);
        jsvg_render(svg, g);
        jgraphics_restore(g);
    }
}

} // extern "C"
