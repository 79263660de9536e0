// The sketch's pen, points, lines, triangles and quadrilaterals, and its
// tessellated shapes, in GL immediate mode.
#include "graphics/limits.h"
#include "graphics/sketch_internal.h"

#include <algorithm>
#include <cmath>

using kiv::sketch::gl;
using kiv::sketch::sym;

namespace {

// Radians per degree: angles arrive in degrees, while the cosine and sine calls take radians.
constexpr double kDegree = M_PI / 180.0;

struct Vec {
    float x = 0, y = 0, z = 0;
};

Vec sub(const Vec &a, const Vec &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The right-handed cross product, so x cross y gives +z. The order of the operands decides which
// way normals point.
Vec cross(const Vec &a, const Vec &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The normal at point k of a closed outline of n points; zero for a
// degenerate corner.
Vec corner_normal(const Vec *p, int n, int k)
{
    // Neighbours wrap around the outline; adding n first keeps the index from going negative when
    // k is 0.
    const Vec &before = p[(k + n - 1) % n];
    const Vec &after = p[(k + 1) % n];
    // Incoming edge cross outgoing edge, so an outline running anticlockwise gets a normal towards
    // the viewer. For (0,0), (1,0), (0,1) at k = 0 the edges are (0,-1) and (1,0), which gives +z.
    Vec c = cross(sub(p[k], before), sub(after, p[k]));
    const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Repeated or collinear points give length 0, and very large coordinates can overflow it to
    // infinity. Both would put NaN or meaningless values into GL, so the normal becomes zero.
    if (length > 0 && std::isfinite(length))
        c = {c.x / length, c.y / length, c.z / length};
    else
        c = {};
    return c;
}

// Reads three numbers from position index on. Missing ones are 0, so a short message still gives a
// full point.
Vec read3(long ac, atom *av, long index)
{
    float v[3];
    point_3d_atom_read(v, index, ac, av);
    return {v[0], v[1], v[2]};
}

void vertex(const Vec &v)
{
    gl().glVertex3f(v.x, v.y, v.z);
}

// The pen is plain sketch state and needs no GL. Drawing methods move it even when start() finds
// nothing to draw with, so later relative moves do not depend on whether GL was there.
void set_pen(t_sketch *x, const Vec &v)
{
    x->pen[0] = v.x;
    x->pen[1] = v.y;
    x->pen[2] = v.z;
}

Vec pen(t_sketch *x)
{
    return {x->pen[0], x->pen[1], x->pen[2]};
}

// Closes an open primitive; false when the sketch has no GL to draw with.
bool start(t_sketch *x)
{
    // The open primitive is closed before the context test, so this happens whatever the return
    // value. Some callers use start() for that effect alone and ignore the answer.
    sketch_glend(x);
    return x->context && x->context->glcontext;
}

// ---- the pen and simple geometry ----

long m_move(t_sketch *x, symbol *, long ac, atom *av)
{
    const Vec d = read3(ac, av, 0);
    // The arguments are an offset from the pen, whereas m_moveto takes them as the new position.
    set_pen(x, {x->pen[0] + d.x, x->pen[1] + d.y, x->pen[2] + d.z});
    return 0;
}

long m_moveto(t_sketch *x, symbol *, long ac, atom *av)
{
    set_pen(x, read3(ac, av, 0));
    return 0;
}

long m_point(t_sketch *x, symbol *, long ac, atom *av)
{
    const Vec p = read3(ac, av, 0);
    if (start(x)) {
        gl().glBegin(GL_POINTS);
        vertex(p);
        gl().glEnd();
    }
    set_pen(x, p);
    return 0;
}

// Shared by the line messages: draws one segment and leaves the pen at its far end, so that
// successive "lineto" messages join up.
void segment(t_sketch *x, const Vec &from, const Vec &to)
{
    if (start(x)) {
        gl().glBegin(GL_LINES);
        vertex(from);
        vertex(to);
        gl().glEnd();
    }
    set_pen(x, to);
}

long m_line(t_sketch *x, symbol *, long ac, atom *av)
{
    const Vec d = read3(ac, av, 0);
    // The pen is copied before segment() moves it, and the offset is applied to that copy.
    const Vec from = pen(x);
    segment(x, from, {from.x + d.x, from.y + d.y, from.z + d.z});
    return 0;
}

long m_lineto(t_sketch *x, symbol *, long ac, atom *av)
{
    segment(x, pen(x), read3(ac, av, 0));
    return 0;
}

long m_linesegment(t_sketch *x, symbol *, long ac, atom *av)
{
    // Both ends come from the arguments, so the old pen position plays no part, but the pen still
    // ends at the second point.
    segment(x, read3(ac, av, 0), read3(ac, av, 3));
    return 0;
}

void triangle(t_sketch *x, long ac, atom *av, GLenum mode)
{
    const Vec p[3] = {read3(ac, av, 0), read3(ac, av, 3), read3(ac, av, 6)};
    if (start(x)) {
        // A triangle is flat, so the normal at its first corner serves all three vertices.
        const Vec n = corner_normal(p, 3, 0);
        gl().glBegin(mode);
        gl().glNormal3f(n.x, n.y, n.z);
        for (const Vec &v : p)
            vertex(v);
        gl().glEnd();
    }
    set_pen(x, p[2]);
}

void quadrilateral(t_sketch *x, long ac, atom *av, GLenum mode)
{
    const Vec p[4] = {read3(ac, av, 0), read3(ac, av, 3), read3(ac, av, 6), read3(ac, av, 9)};
    if (start(x)) {
        gl().glBegin(mode);
        // Four points need not lie in one plane, so each corner gets its own normal, set before
        // its vertex because glVertex picks up the current normal.
        for (int k = 0; k < 4; k++) {
            const Vec n = corner_normal(p, 4, k);
            gl().glNormal3f(n.x, n.y, n.z);
            vertex(p[k]);
        }
        gl().glEnd();
    }
    // The pen ends at the last corner given, as it does for the triangle.
    set_pen(x, p[3]);
}

// "tri" and "quad" fill; "frametri" and "framequad" draw the outline.
long m_tri(t_sketch *x, symbol *s, long ac, atom *av)
{
    // One handler serves two registered names and tells them apart by the message symbol, so any
    // further name registered for it would fill.
    triangle(x, ac, av, s == sym("frametri") ? GL_LINE_LOOP : GL_TRIANGLES);
    return 0;
}

long m_quad(t_sketch *x, symbol *s, long ac, atom *av)
{
    quadrilateral(x, ac, av, s == sym("framequad") ? GL_LINE_LOOP : GL_QUADS);
    return 0;
}

// ---- shape state ----

long m_shapeorient(t_sketch *x, symbol *, long ac, atom *av)
{
    // Three angles in degrees about x, y and z, which begin_shape() applies. Missing ones become
    // 0, so the message without arguments clears the orientation.
    point_3d_atom_read(x->shapeorient, 0, ac, av);
    return 0;
}

long m_shapeslice(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::graphics::limits::kSlicesMax;
    const long first = kiv::sketch::integer(ac, av, 0, 0);
    // A single number sets both counts. With no arguments both are 0, and shapes then draw
    // nothing.
    const long second = kiv::sketch::integer(ac, av, 1, first);
    // Every count of 0 or less draws nothing, so all of them are kept as 0.
    x->shapeslice[0] = std::clamp(first, 0L, long(kSlicesMax));
    x->shapeslice[1] = std::clamp(second, 0L, long(kSlicesMax));
    // The second count gives way when the two together pass the cell limit.
    using kiv::graphics::limits::kShapeCellsMax;
    // Works on the clamped counts. The division rounds down, so the product stays within the
    // limit, and the floor of 1 keeps the shape from vanishing. With a limit of 1000 and a first
    // count of 300, a second count of 10 would become 3.
    if (x->shapeslice[0] > 0 && x->shapeslice[0] * x->shapeslice[1] > kShapeCellsMax)
        x->shapeslice[1] = std::max(1L, kShapeCellsMax / x->shapeslice[0]);
    return 0;
}

// Symbols are interned, so comparing pointers is enough. The grid names are other spellings for
// the plain strips.
long shapeprim_from_sym(symbol *s)
{
    struct Name {
        const char *name;
        long prim;
    };
    static const Name names[] = {
        {"points", GL_POINTS},         {"lines", GL_LINES},
        {"line_loop", GL_LINE_LOOP},   {"line_strip", GL_LINE_STRIP},
        {"triangles", GL_TRIANGLES},   {"tri_strip", GL_TRIANGLE_STRIP},
        {"tri_grid", GL_TRIANGLE_STRIP}, {"tri_fan", GL_TRIANGLE_FAN},
        {"quads", GL_QUADS},           {"quad_strip", GL_QUAD_STRIP},
        {"quad_grid", GL_QUAD_STRIP},  {"polygon", GL_POLYGON},
    };
    for (const Name &n : names)
        if (s == sym(n.name))
            return n.prim;
    // Unknown names and a null symbol both end here, so a "shapeprim" without a usable name
    // selects the quad strip. glprim_from_sym() depends on this fallback.
    return GL_QUAD_STRIP;
}

long m_shapeprim(t_sketch *x, symbol *, long ac, atom *av)
{
    x->shapeprim = shapeprim_from_sym(kiv::sketch::name(ac, av, 0));
    return 0;
}

// ---- shapes ----

// Closes any primitive and places the shape: at the pen, turned by the
// orientation. False when there is nothing to draw with.
bool begin_shape(t_sketch *x)
{
    if (!start(x))
        return false;
    const auto &g = gl();
    g.glMatrixMode(GL_MODELVIEW);
    // Each true return leaves one matrix pushed, so the caller must reach end_shape() on every
    // path after it and leave the matrix mode alone in between.
    g.glPushMatrix();
    g.glTranslatef(x->pen[0], x->pen[1], x->pen[2]);
    // GL applies the latest transform to vertices first: a shape is turned about z, then y, then
    // x, and moved to the pen last. Changing the order of these calls would change how combined
    // angles look.
    g.glRotatef(x->shapeorient[0], 1, 0, 0);
    g.glRotatef(x->shapeorient[1], 0, 1, 0);
    g.glRotatef(x->shapeorient[2], 0, 0, 1);
    return true;
}

void end_shape()
{
    gl().glPopMatrix();
}

long slices_m(t_sketch *x)
{
    return x->shapeslice[0];
}

long slices_n(t_sketch *x)
{
    return x->shapeslice[1];
}

void ellipse(t_sketch *x, float rx, float ry, double start_deg, double end_deg, bool filled)
{
    const long n = slices_m(x);
    // With no slices there is nothing to draw, and returning here also avoids dividing by zero.
    // start() still closes an open primitive, as a drawn shape would.
    if (n <= 0) {
        start(x);
        return;
    }
    if (!begin_shape(x))
        return;
    const auto &g = gl();
    const double step = (end_deg - start_deg) * kDegree / double(n);
    // The outline is an open strip, so a partial arc gets no line joining its ends. A full turn
    // closes because its last point falls back on the first.
    g.glBegin(filled ? GL_TRIANGLE_FAN : GL_LINE_STRIP);
    g.glNormal3f(0, 0, 1);
    // The fan's centre must be its first vertex; every triangle is built from it.
    if (filled)
        g.glVertex3f(0, 0, 0);
    double angle = start_deg * kDegree;
    // n slices need n + 1 points. From 0 to 360 degrees with n = 20 the step is 18 degrees, and k
    // = 20 lands on 360.
    for (long k = 0; k <= n; k++, angle += step)
        g.glVertex3f(float(rx * std::cos(angle)), float(ry * std::sin(angle)), 0);
    g.glEnd();
    end_shape();
}

long m_circle(t_sketch *x, symbol *s, long ac, atom *av)
{
    using kiv::sketch::num;
    const float r = num(ac, av, 0, 1);
    // The message's own name picks filled or outline: "circle" fills, and "framecircle" falls
    // through to the outline.
    ellipse(x, r, r, num(ac, av, 1, 0), num(ac, av, 2, 360), s == sym("circle"));
    return 0;
}

long m_ellipse(t_sketch *x, symbol *s, long ac, atom *av)
{
    using kiv::sketch::num;
    const float rx = num(ac, av, 0, 1);
    // The second radius defaults to the first, so one number draws a circle.
    ellipse(x, rx, num(ac, av, 1, rx), num(ac, av, 2, 0), num(ac, av, 3, 360),
            s == sym("ellipse"));
    return 0;
}

// The counts a strip shape needs: false (after closing any primitive)
// when either is 0 or less.
bool both_counts(t_sketch *x)
{
    // On true a matrix has been pushed by begin_shape(), and the caller must end with end_shape().
    // Both counts are then at least 1, which the shapes rely on when dividing by them.
    if (slices_m(x) > 0 && slices_n(x) > 0)
        return begin_shape(x);
    start(x);
    return false;
}

long m_sphere(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    const float r = num(ac, av, 0, 1);
    // Theta sweeps around the z axis; phi runs from the +z pole at 0 to the -z pole at 180.
    // Narrower ranges give an open part of the sphere.
    const double t0 = num(ac, av, 1, 0) * kDegree, t1 = num(ac, av, 2, 360) * kDegree;
    const double p0 = num(ac, av, 3, 0) * kDegree, p1 = num(ac, av, 4, 180) * kDegree;
    if (!both_counts(x))
        return 0;
    const auto &g = gl();
    const long m = slices_m(x), n = slices_n(x);
    const double tstep = (t1 - t0) / double(m), pstep = (p1 - p0) / double(n);
    double phi = p0;
    for (long i = 0; i < n; i++, phi += pstep) {
        // The same sum that the loop header uses to advance phi, so the lower edge of one band
        // matches the upper edge of the next and no gap shows.
        const double phi1 = phi + pstep;
        // Each band is sent as pairs of vertices, one on either edge, which is the order strips
        // expect. Other primitives set by "shapeprim" receive the same vertices and join them
        // differently.
        g.glBegin(GLenum(x->shapeprim));
        double theta = t0;
        for (long j = 0; j <= m; j++, theta += tstep) {
            const float s = float(double(j) / double(m));
            for (int k = 0; k < 2; k++) {
                const double f = k == 0 ? phi : phi1;
                // On a sphere about the origin the unit normal is also the direction of the
                // vertex, so it is computed once and scaled by r for the position.
                const float nx = float(std::sin(f) * std::cos(theta));
                const float ny = float(std::sin(f) * std::sin(theta));
                const float nz = float(std::cos(f));
                g.glNormal3f(nx, ny, nz);
                g.glTexCoord2f(s, float(double(i + k) / double(n)));
                g.glVertex3f(r * nx, r * ny, r * nz);
            }
        }
        g.glEnd();
    }
    end_shape();
    return 0;
}

long m_cylinder(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    const float r1 = num(ac, av, 0, 1);
    const float r2 = num(ac, av, 1, r1);
    // The sign of the height is dropped, so a negative one draws the same cylinder with r1 still
    // at the +z end.
    const float h = std::fabs(num(ac, av, 2, 1));
    const double t0 = num(ac, av, 3, 0) * kDegree, t1 = num(ac, av, 4, 360) * kDegree;
    if (!both_counts(x))
        return 0;
    // Normals are left unnormalised: their z is the cone's slope.
    const float m_z = r1 > r2 ? 1 - r2 / r1 : r1 < r2 ? r1 / r2 - 1 : 0;
    const auto &g = gl();
    const long m = slices_m(x), n = slices_n(x);
    const double tstep = (t1 - t0) / double(m);
    for (long i = 0; i < n; i++) {
        float radius[2], z[2];
        for (int k = 0; k < 2; k++) {
            // Runs from 0 at the r1 end to 1 at the r2 end. The height argument is therefore half
            // the full height: z goes from h to -h. With h = 1 and n = 2 the rings lie at 1, 0 and
            // -1.
            const double f = double(i + k) / double(n);
            radius[k] = float(r1 + (r2 - r1) * f);
            z[k] = float(h - 2 * h * f);
        }
        g.glBegin(GLenum(x->shapeprim));
        double theta = t0;
        for (long j = 0; j <= m; j++, theta += tstep) {
            const float c = float(std::cos(theta)), s = float(std::sin(theta));
            for (int k = 0; k < 2; k++) {
                g.glNormal3f(c, s, m_z);
                g.glTexCoord2f(float(double(j) / double(m)), float(double(i + k) / double(n)));
                g.glVertex3f(radius[k] * c, radius[k] * s, z[k]);
            }
        }
        g.glEnd();
    }
    end_shape();
    return 0;
}

long m_torus(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    // The first radius reaches from the torus's centre to the middle of the tube, the second is
    // the tube's own.
    const float major = num(ac, av, 0, 1), minor = num(ac, av, 1, 0.25f);
    const double t0 = num(ac, av, 2, 0) * kDegree, t1 = num(ac, av, 3, 360) * kDegree;
    const double p0 = num(ac, av, 4, 0) * kDegree, p1 = num(ac, av, 5, 360) * kDegree;
    if (!both_counts(x))
        return 0;
    const auto &g = gl();
    const long m = slices_m(x), n = slices_n(x);
    // Theta goes around the tube in m steps and phi around the ring in n steps, so each strip
    // covers one section of the ring.
    const double tstep = (t1 - t0) / double(m), pstep = (p1 - p0) / double(n);
    double phi = p0;
    for (long i = 0; i < n; i++, phi += pstep) {
        const double phis[2] = {phi, phi + pstep};
        g.glBegin(GLenum(x->shapeprim));
        double theta = t0;
        for (long j = 0; j <= m; j++, theta += tstep) {
            // Distance of this tube point from the z axis. With radii 1 and 0.25 it runs from 1.25
            // on the outside to 0.75 on the inside.
            const double w = minor * std::cos(theta) + major;
            for (int k = 0; k < 2; k++) {
                const double cp = std::cos(phis[k]), sp = std::sin(phis[k]);
                // The direction from the tube's centre line to the vertex, already of unit length,
                // so neither radius enters into it.
                g.glNormal3f(float(cp * std::cos(theta)), float(sp * std::cos(theta)),
                             float(std::sin(theta)));
                g.glTexCoord2f(float(double(j) / double(m)), float(double(i + k) / double(n)));
                g.glVertex3f(float(cp * w), float(sp * w), float(minor * std::sin(theta)));
            }
        }
        g.glEnd();
    }
    end_shape();
    return 0;
}

long m_plane(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    // Half-extents: a0 is half the width of the top edge and a2 of the bottom, a1 half the height
    // at the left and a3 at the right. One number gives a square, two a rectangle and more a
    // trapezoid or skewed shape.
    const float a0 = num(ac, av, 0, 1);
    const float a1 = num(ac, av, 1, a0);
    const float a2 = num(ac, av, 2, a0);
    const float a3 = num(ac, av, 3, a1);
    if (!both_counts(x))
        return 0;
    // The four corners of the unit square's image, mixed bilinearly.
    const Vec c00{-a0, a1, 0}, c10{a0, a3, 0}, c01{-a2, -a1, 0}, c11{a2, -a3, 0};
    // The weights sum to 1 and each corner gets full weight at its own (u, v), so (0, 0) returns
    // c00 exactly. Here v = 0 is the top edge.
    auto at = [&](float u, float v) {
        const float w00 = (1 - u) * (1 - v), w10 = u * (1 - v), w01 = (1 - u) * v, w11 = u * v;
        return Vec{w00 * c00.x + w10 * c10.x + w01 * c01.x + w11 * c11.x,
                   w00 * c00.y + w10 * c10.y + w01 * c01.y + w11 * c11.y, 0};
    };
    const auto &g = gl();
    const long m = slices_m(x), n = slices_n(x);
    for (long i = 0; i < n; i++) {
        const float v[2] = {float(double(i) / double(n)), float(double(i + 1) / double(n))};
        g.glBegin(GLenum(x->shapeprim));
        for (long j = 0; j <= m; j++) {
            const float u = float(double(j) / double(m));
            for (float vk : v) {
                // The plane stays at z = 0 whatever its corners are, so one constant normal is
                // right for every vertex.
                g.glNormal3f(0, 0, 1);
                g.glTexCoord2f(u, vk);
                vertex(at(u, vk));
            }
        }
        g.glEnd();
    }
    end_shape();
    return 0;
}

// A rounded plane's vertices: their texture coordinates come from the base
// point on the inner rectangle (u, v in 0..1) and the displacement from it.
struct Rounded {
    float rho, iw, ih, f;

    void put(float u, float v, float dx, float dy) const
    {
        const auto &g = gl();
        // The f factor maps the full width, rounding included, onto 0..1: the left rim has u = 0
        // and dx = -rho, giving 0, and the right rim has u = 1 and dx = rho, giving (1 + 2 * rho)
        // * f = 1. The sign of dy is flipped because v grows downwards.
        g.glTexCoord2f((u + rho + dx) * f, (v + rho - dy) * f);
        g.glVertex3f(-iw + 2 * iw * u + dx, ih - 2 * ih * v + dy, 0);
    }
};

long m_roundedplane(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    float rho = num(ac, av, 0, 0.1f);
    const float w = num(ac, av, 1, 1);
    const float h = num(ac, av, 2, w);
    if (rho < 0)
        rho = 0;
    // For positive half-sizes the radius is cut to the smaller one. At rho = w the inner rectangle
    // has no width and the two corners on that side meet.
    if ((w >= 0 && rho > w) || (w < 0 && rho < w))
        rho = w;
    if ((h >= 0 && h < rho) || (h < 0 && h > rho))
        rho = h;
    if (!both_counts(x))
        return 0;
    const auto &g = gl();
    const long m = slices_m(x), n = slices_n(x);
    // iw and ih are the half-sizes of the inner rectangle, what remains once the radius is taken
    // off each side.
    const Rounded r{rho, w - rho, h - rho, 1 / (1 + 2 * rho)};
    g.glNormal3f(0, 0, 1);
    auto corner = [&](float u, float v, double from_deg) {
        g.glBegin(GL_TRIANGLE_FAN);
        r.put(u, v, 0, 0);
        // An eighth of a turn over n steps, and the loop takes 2 * n of them, so each fan covers a
        // quarter turn clockwise. The first corner runs from 180 down to 90 degrees.
        const double step = -0.25 * M_PI / double(n);
        double angle = from_deg * kDegree;
        for (long k = 0; k <= 2 * n; k++, angle += step)
            r.put(u, v, float(rho * std::cos(angle)), float(rho * std::sin(angle)));
        g.glEnd();
    };
    // An edge strip: count + 1 pairs from base (u0, v0) to (u1, v1), each
    // an inner point and the point pushed out by (ox, oy).
    auto edge = [&](long count, float u0, float v0, float u1, float v1, float ox, float oy) {
        g.glBegin(GLenum(x->shapeprim));
        for (long k = 0; k <= count; k++) {
            const float t = float(double(k) / double(count));
            const float u = u0 + (u1 - u0) * t, v = v0 + (v1 - v0) * t;
            r.put(u, v, 0, 0);
            r.put(u, v, ox, oy);
        }
        g.glEnd();
    };
    // The corners and edges go clockwise from the top left, each fan ending in the direction the
    // next edge is pushed out. The horizontal edges use m cells and the vertical ones n, matching
    // the inner grid so that their vertices meet.
    corner(0, 0, 180);
    edge(m, 0, 0, 1, 0, 0, rho);
    corner(1, 0, 90);
    edge(n, 1, 0, 1, 1, rho, 0);
    corner(1, 1, 0);
    edge(m, 1, 1, 0, 1, 0, -rho);
    corner(0, 1, -90);
    edge(n, 0, 1, 0, 0, -rho, 0);
    // Fills the inner rectangle with undisplaced points. A zero displacement puts its rim exactly
    // on the inner points of the edge strips.
    for (long i = 0; i < n; i++) {
        const float v[2] = {float(double(i) / double(n)), float(double(i + 1) / double(n))};
        g.glBegin(GLenum(x->shapeprim));
        for (long j = 0; j <= m; j++) {
            const float u = float(double(j) / double(m));
            r.put(u, v[0], 0, 0);
            r.put(u, v[1], 0, 0);
        }
        g.glEnd();
    }
    end_shape();
    return 0;
}

long m_cube(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::sketch::num;
    const float sx = num(ac, av, 0, 1);
    const float sy = num(ac, av, 1, sx);
    const float sz = num(ac, av, 2, sx);
    // Six faces of c by c cells each, within the cell limit.
    constexpr long kCubeSideMax = 418; // 6 * 418 * 418 <= kShapeCellsMax
    static_assert(6 * kCubeSideMax * kCubeSideMax <= kiv::graphics::limits::kShapeCellsMax);
    // Each side of a face gets half the first count, and the second count is not used. A count of
    // 20 gives 10 by 10 cells per face, while a count of 1 halves to 0 and draws nothing.
    const long c = std::min(slices_m(x) / 2, kCubeSideMax);
    if (c <= 0) {
        start(x);
        return 0;
    }
    if (!begin_shape(x))
        return 0;
    // A face is its normal plus a function from (a, b) in 0..1 to a point on it. The functions
    // capture nothing, which lets them be stored as plain function pointers.
    struct Face {
        Vec normal;
        Vec (*at)(float a, float b, float sx, float sy, float sz);
    };
    // On opposite faces a runs in opposite directions. This keeps strips winding anticlockwise as
    // seen from outside on all six, so a new or changed mapping must keep that direction or face
    // culling would drop it.
    static const Face faces[] = {
        {{0, 0, 1}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{(1 - 2 * a) * sx, (2 * b - 1) * sy, sz};
         }},
        {{0, 0, -1}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{(2 * a - 1) * sx, (2 * b - 1) * sy, -sz};
         }},
        {{0, -1, 0}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{(1 - 2 * a) * sx, -sy, (2 * b - 1) * sz};
         }},
        {{0, 1, 0}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{(2 * a - 1) * sx, sy, (2 * b - 1) * sz};
         }},
        {{-1, 0, 0}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{-sx, (2 * a - 1) * sy, (2 * b - 1) * sz};
         }},
        {{1, 0, 0}, [](float a, float b, float sx, float sy, float sz) {
             return Vec{sx, (1 - 2 * a) * sy, (2 * b - 1) * sz};
         }},
    };
    const auto &g = gl();
    for (const Face &face : faces) {
        for (long i = 0; i < c; i++) {
            g.glBegin(GLenum(x->shapeprim));
            for (long j = 0; j <= c; j++) {
                const float a = float(double(j) / double(c));
                // The two rows bounding strip i. Row i + 1 is computed again from the same whole
                // numbers by the next strip, so neighbouring strips share their edge exactly.
                for (long row = i; row <= i + 1; row++) {
                    const float b = float(double(row) / double(c));
                    g.glNormal3f(face.normal.x, face.normal.y, face.normal.z);
                    g.glTexCoord2f(a, b);
                    vertex(face.at(a, b, sx, sy, sz));
                }
            }
            g.glEnd();
        }
    }
    end_shape();
    return 0;
}

} // namespace

extern "C" {

void point_2d_atom_read(float *out, long index, long ac, atom *av)
{
    for (long k = 0; k < 2; k++)
        out[k] = kiv::sketch::num(ac, av, index + k, 0);
}

// Out must have room for three floats. An index at or past the end of the arguments gives zeros
// rather than an error, and NaN or infinity is read as 0 too.
void point_3d_atom_read(float *out, long index, long ac, atom *av)
{
    for (long k = 0; k < 3; k++)
        out[k] = kiv::sketch::num(ac, av, index + k, 0);
}

void point_4d_atom_read(float *out, long index, long ac, atom *av)
{
    for (long k = 0; k < 4; k++)
        out[k] = kiv::sketch::num(ac, av, index + k, 0);
}

long glprim_from_sym(symbol *s)
{
    // These long spellings are not in the shape table, which knows only "tri_strip" and "tri_fan",
    // so they are tested first.
    if (s == sym("triangle_strip"))
        return GL_TRIANGLE_STRIP;
    if (s == sym("triangle_fan"))
        return GL_TRIANGLE_FAN;
    // A quad strip result is ambiguous, being either asked for by name or the table's fallback.
    // Only the two names that really mean it keep it, and anything else, a null symbol included,
    // becomes lines.
    const long prim = shapeprim_from_sym(s);
    // The shape table's fallback is a quad strip, the primitive's lines.
    return prim == GL_QUAD_STRIP && s != sym("quad_strip") && s != sym("quad_grid") ? GL_LINES
                                                                                      : prim;
}

void glprim_atom_read(long *out, long, long ac, atom *av)
{
    // The name is null when the first argument is missing or is not a symbol, and another symbol
    // is then looked up in its place.
    symbol *s = kiv::sketch::name(ac, av, 0);
    *out = glprim_from_sym(s ? s : sym(""));
}

} // extern "C"

namespace kiv::sketch {

void add_shape_methods(kivclass *c)
{
    // Filled and framed names share a handler that looks at the message symbol, so the spelling
    // here must match the one the handler compares with. All of them go through on_main, since
    // they may issue GL calls.
    const Entry entries[] = {
        KIV_SKETCH_MESSAGE("move", m_move),
        KIV_SKETCH_MESSAGE("moveto", m_moveto),
        KIV_SKETCH_MESSAGE("point", m_point),
        KIV_SKETCH_MESSAGE("line", m_line),
        KIV_SKETCH_MESSAGE("lineto", m_lineto),
        KIV_SKETCH_MESSAGE("linesegment", m_linesegment),
        KIV_SKETCH_MESSAGE("quad", m_quad),
        KIV_SKETCH_MESSAGE("framequad", m_quad),
        KIV_SKETCH_MESSAGE("tri", m_tri),
        KIV_SKETCH_MESSAGE("frametri", m_tri),
        KIV_SKETCH_MESSAGE("shapeorient", m_shapeorient),
        KIV_SKETCH_MESSAGE("shapeslice", m_shapeslice),
        KIV_SKETCH_MESSAGE("shapeprim", m_shapeprim),
        KIV_SKETCH_MESSAGE("circle", m_circle),
        KIV_SKETCH_MESSAGE("framecircle", m_circle),
        KIV_SKETCH_MESSAGE("ellipse", m_ellipse),
        KIV_SKETCH_MESSAGE("frameellipse", m_ellipse),
        KIV_SKETCH_MESSAGE("sphere", m_sphere),
        KIV_SKETCH_MESSAGE("cylinder", m_cylinder),
        KIV_SKETCH_MESSAGE("torus", m_torus),
        KIV_SKETCH_MESSAGE("cube", m_cube),
        KIV_SKETCH_MESSAGE("plane", m_plane),
        KIV_SKETCH_MESSAGE("roundedplane", m_roundedplane),
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
}

} // namespace kiv::sketch
