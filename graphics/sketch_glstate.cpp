// The sketch's GL state messages: one message per GL or GLU call, its
// enumerants named by fixed tables, and the texture upload of a
// "sketch_image".
#include "graphics/limits.h"
#include "graphics/sketch_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using kiv::sketch::dnum;
using kiv::sketch::gl;
using kiv::sketch::integer;
using kiv::sketch::num;
using kiv::sketch::sym;

namespace {

// Translates messages into calls through the GL function table. Atoms are read by position, and
// words or small numbers that stand for enumerants go through constant tables with find() and
// lookup(). begin() then selects the sketch's context, uploads newer memory and marks the
// framebuffer newer, and the GL call follows. Some handlers serve two messages and tell them apart
// by the selector. The largest, m_glbindtexture(), pads an image to power-of-two sides in a
// staging buffer kept in the sketch and uploads it. add_glstate_methods() ties message names to
// handlers.
struct Named {
    const char *name;
    GLenum value;
};

// The numbers are the messages' own small codes, not GL's values: in kFaceNumbers 1 means GL_BACK.
struct Numbered {
    long number;
    GLenum value;
};

// One name table: its names, the numbers that may stand for them, and the
// value of a missing argument or a number outside the table.
struct Table {
    const Named *names;
    size_t name_count;
    const Numbered *numbers;
    size_t number_count;
    // For lookup() a 0 here means there is no enumerant to fall back on, so a missing argument
    // leads to no call.
    GLenum other;
    // When false, a number is refused and does not fall back to other.
    bool numbers_accepted = true;
};

// The counts come from the array types, so they cannot drift from the lists when an entry is
// added.
template <size_t N, size_t M>
constexpr Table table(const Named (&names)[N], const Numbered (&numbers)[M], GLenum other)
{
    return {names, N, numbers, M, other};
}

// With no numbers listed, a number in the message gives the fallback: "glfog 2" selects linear
// fog.
template <size_t N> constexpr Table table(const Named (&names)[N], GLenum other)
{
    return {names, N, nullptr, 0, other};
}

// Outcome of reading a name: a value to call GL with, or nothing to call.
// An unknown name is outside input GL would reject: it is reported as GL
// would report it and no call is made.
struct Lookup {
    GLenum value = 0;
    // Kept apart from value because 0 can be a real result, as GL_ZERO is.
    bool ok = false;
};

// GL never sees the unknown name, so its complaint is worded here as sketch_gl_report_error()
// words GL_INVALID_ENUM.
void report_unknown(symbol *selector)
{
    char label[256];
    std::snprintf(label, sizeof label, "sketch - %s:", selector ? selector->name : "");
    error("%s: GL Error: Invalid enumeration", label);
}

// Tries a name, then a number, then the fallback. In kFace "back" gives GL_BACK, 2 gives GL_FRONT,
// 9 or nothing gives GL_FRONT_AND_BACK, and an unknown word gives no value. Names compare by
// pointer, which relies on sym() returning one symbol for equal text.
Lookup find(const Table &t, long ac, atom *av, long i)
{
    if (symbol *s = kiv::sketch::name(ac, av, i)) {
        for (size_t k = 0; k < t.name_count; k++)
            if (s == sym(t.names[k].name))
                return {t.names[k].value, true};
        // An unknown name does not take the fallback: a misspelt word must not change some other
        // state.
        return {};
    }
    if (kiv::sketch::is_number(ac, av, i)) {
        if (!t.numbers_accepted)
            return {};
        const long n = integer(ac, av, i);
        for (size_t k = 0; k < t.number_count; k++)
            if (t.numbers[k].number == n)
                return {t.numbers[k].value, true};
    }
    return {t.other, true};
}

// find(), reporting an unknown name or a table's 0 (no enumerant at all).
bool lookup(const Table &t, symbol *selector, long ac, atom *av, long i, GLenum &out)
{
    // A 0 counts as failure here, so kBlend, where GL_ZERO is a valid factor, has to be read with
    // find(). On failure out keeps its old value.
    const Lookup l = find(t, ac, av, i);
    if (!l.ok || l.value == 0) {
        // A capability given as a number changes nothing, quietly.
        if (t.numbers_accepted || kiv::sketch::name(ac, av, i))
            report_unknown(selector);
        return false;
    }
    out = l.value;
    return true;
}

// ---- the tables ----

const Named kClearNames[] = {{"color", GL_COLOR_BUFFER_BIT},
                             {"depth", GL_DEPTH_BUFFER_BIT},
                             {"stencil", GL_STENCIL_BUFFER_BIT},
                             {"accum", GL_ACCUM_BUFFER_BIT}};
// Without a name colour and depth are cleared together; a name clears that one buffer only.
const Table kClear = table(kClearNames, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

const Named kBlendNames[] = {{"zero", GL_ZERO},
                             {"one", GL_ONE},
                             {"dst_color", GL_DST_COLOR},
                             {"src_color", GL_SRC_COLOR},
                             {"one_minus_dst_color", GL_ONE_MINUS_DST_COLOR},
                             {"one_minus_src_color", GL_ONE_MINUS_SRC_COLOR},
                             {"src_alpha", GL_SRC_ALPHA},
                             {"one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA},
                             {"dst_alpha", GL_DST_ALPHA},
                             {"one_minus_dst_alpha", GL_ONE_MINUS_DST_ALPHA},
                             {"src_alpha_saturate", GL_SRC_ALPHA_SATURATE}};
// The codes follow the order of the names above: 6 is GL_SRC_ALPHA and 7 is
// GL_ONE_MINUS_SRC_ALPHA, the usual alpha pair.
const Numbered kBlendNumbers[] = {{0, GL_ZERO},
                                  {1, GL_ONE},
                                  {2, GL_DST_COLOR},
                                  {3, GL_SRC_COLOR},
                                  {4, GL_ONE_MINUS_DST_COLOR},
                                  {5, GL_ONE_MINUS_SRC_COLOR},
                                  {6, GL_SRC_ALPHA},
                                  {7, GL_ONE_MINUS_SRC_ALPHA},
                                  {8, GL_DST_ALPHA},
                                  {9, GL_ONE_MINUS_DST_ALPHA},
                                  {10, GL_SRC_ALPHA_SATURATE}};
// GL_ZERO is 0: the blend table's "other" is a real factor, kept apart.
const Table kBlend = table(kBlendNames, kBlendNumbers, GL_ZERO);

const Named kClipNames[] = {{"clip_plane0", GL_CLIP_PLANE0}, {"clip_plane1", GL_CLIP_PLANE1},
                            {"clip_plane2", GL_CLIP_PLANE2}, {"clip_plane3", GL_CLIP_PLANE3},
                            {"clip_plane4", GL_CLIP_PLANE4}, {"clip_plane5", GL_CLIP_PLANE5}};
const Numbered kClipNumbers[] = {{0, GL_CLIP_PLANE0}, {1, GL_CLIP_PLANE1}, {2, GL_CLIP_PLANE2},
                                 {3, GL_CLIP_PLANE3}, {4, GL_CLIP_PLANE4}, {5, GL_CLIP_PLANE5}};
// A missing plane or a number outside 0..5 means plane 0.
const Table kClip = table(kClipNames, kClipNumbers, GL_CLIP_PLANE0);

const Named kLightNames[] = {{"light0", GL_LIGHT0}, {"light1", GL_LIGHT1}, {"light2", GL_LIGHT2},
                             {"light3", GL_LIGHT3}, {"light4", GL_LIGHT4}, {"light5", GL_LIGHT5},
                             {"light6", GL_LIGHT6}, {"light7", GL_LIGHT7}};
const Numbered kLightNumbers[] = {{0, GL_LIGHT0}, {1, GL_LIGHT1}, {2, GL_LIGHT2}, {3, GL_LIGHT3},
                                  {4, GL_LIGHT4}, {5, GL_LIGHT5}, {6, GL_LIGHT6}, {7, GL_LIGHT7}};
// A missing light or a number outside 0..7 means light 0.
const Table kLight = table(kLightNames, kLightNumbers, GL_LIGHT0);

const Named kFaceNames[] = {
    {"front", GL_FRONT}, {"back", GL_BACK}, {"front_and_back", GL_FRONT_AND_BACK}};
// Counted from 1, so 0 takes the fallback, which differs between the two tables below.
const Numbered kFaceNumbers[] = {{1, GL_BACK}, {2, GL_FRONT}, {3, GL_FRONT_AND_BACK}};
const Table kFace = table(kFaceNames, kFaceNumbers, GL_FRONT_AND_BACK);
// Same names, but culling falls back to back faces, GL's own initial choice. With
// GL_FRONT_AND_BACK a bare "glcullface" would hide all polygons once culling is on.
const Table kCullFace = table(kFaceNames, kFaceNumbers, GL_BACK);

const Named kMaterialNames[] = {{"ambient", GL_AMBIENT},
                                {"diffuse", GL_DIFFUSE},
                                {"specular", GL_SPECULAR},
                                {"emission", GL_EMISSION},
                                {"shininess", GL_SHININESS},
                                {"ambient_and_diffuse", GL_AMBIENT_AND_DIFFUSE}};
// Only names select here; a number or a missing argument means ambient and diffuse together.
const Table kMaterial = table(kMaterialNames, GL_AMBIENT_AND_DIFFUSE);

const Named kLightParamNames[] = {{"ambient", GL_AMBIENT},
                                  {"diffuse", GL_DIFFUSE},
                                  {"specular", GL_SPECULAR},
                                  {"position", GL_POSITION},
                                  {"spot_direction", GL_SPOT_DIRECTION},
                                  {"spot_exponent", GL_SPOT_EXPONENT},
                                  {"spot_cutoff", GL_SPOT_CUTOFF},
                                  {"constant_attenuation", GL_CONSTANT_ATTENUATION},
                                  {"linear_attenuation", GL_LINEAR_ATTENUATION},
                                  {"quadratic_attenuation", GL_QUADRATIC_ATTENUATION}};
const Table kLightParam = table(kLightParamNames, GL_AMBIENT);

const Named kLightModelNames[] = {{"ambient", GL_LIGHT_MODEL_AMBIENT},
                                  {"local_viewer", GL_LIGHT_MODEL_LOCAL_VIEWER},
                                  {"two_side", GL_LIGHT_MODEL_TWO_SIDE}};
const Table kLightModel = table(kLightModelNames, GL_LIGHT_MODEL_AMBIENT);

const Named kMatrixNames[] = {
    {"modelview", GL_MODELVIEW}, {"projection", GL_PROJECTION}, {"texture", GL_TEXTURE}};
const Numbered kMatrixNumbers[] = {{0, GL_MODELVIEW}, {1, GL_PROJECTION}, {2, GL_TEXTURE}};
// The default is modelview, the matrix mode that apply_default() and m_glbindtexture() also leave
// selected.
const Table kMatrix = table(kMatrixNames, kMatrixNumbers, GL_MODELVIEW);

const Named kPolygonNames[] = {{"fill", GL_FILL}, {"line", GL_LINE}, {"point", GL_POINT}};
const Numbered kPolygonNumbers[] = {{0, GL_FILL}, {1, GL_LINE}, {2, GL_POINT}};
const Table kPolygon = table(kPolygonNames, kPolygonNumbers, GL_FILL);

// No name selects GL_AND_INVERTED, and "and_inverse" is GL_AND_REVERSE.
const Named kLogicNames[] = {{"clear", GL_CLEAR},
                             {"and", GL_AND},
                             {"and_inverse", GL_AND_REVERSE},
                             {"copy", GL_COPY},
                             {"noop", GL_NOOP},
                             {"xor", GL_XOR},
                             {"or", GL_OR},
                             {"nor", GL_NOR},
                             {"equiv", GL_EQUIV},
                             {"invert", GL_INVERT},
                             {"or_reverse", GL_OR_REVERSE},
                             {"copy_inverted", GL_COPY_INVERTED},
                             {"or_inverted", GL_OR_INVERTED},
                             {"nand", GL_NAND},
                             {"set", GL_SET}};
// The fallback, GL_COPY, is GL's initial operation and leaves drawn colours as they are.
const Table kLogic = table(kLogicNames, GL_COPY);

const Named kHintTargetNames[] = {{"perspective_correction", GL_PERSPECTIVE_CORRECTION_HINT},
                                  {"point_smooth", GL_POINT_SMOOTH_HINT},
                                  {"line_smooth", GL_LINE_SMOOTH_HINT},
                                  {"polygon_smooth", GL_POLYGON_SMOOTH_HINT},
                                  {"fog", GL_FOG_HINT}};
// The fallback is 0, so a hint without a known target is reported and no call is made. The mode
// table below works the same way.
const Table kHintTarget = table(kHintTargetNames, 0);

const Named kHintModeNames[] = {
    {"dont_care", GL_DONT_CARE}, {"nicest", GL_NICEST}, {"fastest", GL_FASTEST}};
const Table kHintMode = table(kHintModeNames, 0);

const Named kCapabilityNames[] = {{"fog", GL_FOG},
                                  {"lighting", GL_LIGHTING},
                                  {"texture", GL_TEXTURE_2D},
                                  {"line_stipple", GL_LINE_STIPPLE},
                                  {"polygon_stipple", GL_POLYGON_STIPPLE},
                                  {"cull_face", GL_CULL_FACE},
                                  {"alpha_test", GL_ALPHA_TEST},
                                  {"blend", GL_BLEND},
                                  {"index_logic_op", GL_INDEX_LOGIC_OP},
                                  {"color_logic_op", GL_COLOR_LOGIC_OP},
                                  {"dither", GL_DITHER},
                                  {"stencil_test", GL_STENCIL_TEST},
                                  {"depth_test", GL_DEPTH_TEST},
                                  {"clip_plane0", GL_CLIP_PLANE0},
                                  {"clip_plane1", GL_CLIP_PLANE1},
                                  {"clip_plane2", GL_CLIP_PLANE2},
                                  {"clip_plane3", GL_CLIP_PLANE3},
                                  {"clip_plane4", GL_CLIP_PLANE4},
                                  {"clip_plane5", GL_CLIP_PLANE5},
                                  {"light0", GL_LIGHT0},
                                  {"light1", GL_LIGHT1},
                                  {"light2", GL_LIGHT2},
                                  {"light3", GL_LIGHT3},
                                  {"light4", GL_LIGHT4},
                                  {"light5", GL_LIGHT5},
                                  {"light6", GL_LIGHT6},
                                  {"light7", GL_LIGHT7},
                                  {"texture_gen_s", GL_TEXTURE_GEN_S},
                                  {"texture_gen_t", GL_TEXTURE_GEN_T},
                                  {"texture_gen_r", GL_TEXTURE_GEN_R},
                                  {"texture_gen_q", GL_TEXTURE_GEN_Q},
                                  {"point_smooth", GL_POINT_SMOOTH},
                                  {"line_smooth", GL_LINE_SMOOTH},
                                  {"polygon_smooth", GL_POLYGON_SMOOTH},
                                  {"scissor_test", GL_SCISSOR_TEST},
                                  {"color_material", GL_COLOR_MATERIAL},
                                  {"normalize", GL_NORMALIZE},
                                  {"auto_normal", GL_AUTO_NORMAL},
                                  {"polygon_offset_point", GL_POLYGON_OFFSET_POINT},
                                  {"polygon_offset_line", GL_POLYGON_OFFSET_LINE},
                                  {"polygon_offset_fill", GL_POLYGON_OFFSET_FILL}};
// Numbers are switched off after building, since table() leaves them accepted. A capability given
// as a number, or left out, then changes nothing and posts nothing.
constexpr Table capability_table()
{
    Table t = table(kCapabilityNames, 0);
    t.numbers_accepted = false;
    return t;
}
const Table kCapability = capability_table();

const Named kTexEnvModeNames[] = {
    {"modulate", GL_MODULATE}, {"decal", GL_DECAL}, {"blend", GL_BLEND}, {"replace", GL_REPLACE}};
// Serves "gltexenv" only for the mode; the word "color" is handled before this table is asked.
const Table kTexEnvMode = table(kTexEnvModeNames, GL_MODULATE);

const Named kTexCoordNames[] = {{"s", GL_S}, {"t", GL_T}, {"r", GL_R}, {"q", GL_Q}};
// A missing coordinate takes the table's 0 as well and is reported.
const Numbered kTexCoordNumbers[] = {{0, GL_S}, {1, GL_T}, {2, GL_R}, {3, GL_Q}};
// A number outside 0..3 gives 0: nothing to call.
const Table kTexCoord = table(kTexCoordNames, kTexCoordNumbers, 0);

const Named kTexGenParamNames[] = {{"texture_gen_mode", GL_TEXTURE_GEN_MODE},
                                   {"object_plane", GL_OBJECT_PLANE},
                                   {"eye_plane", GL_EYE_PLANE}};
const Numbered kTexGenParamNumbers[] = {
    {0, GL_TEXTURE_GEN_MODE}, {1, GL_OBJECT_PLANE}, {2, GL_EYE_PLANE}};
const Table kTexGenParam = table(kTexGenParamNames, kTexGenParamNumbers, GL_TEXTURE_GEN_MODE);

const Named kTexGenModeNames[] = {{"object_linear", GL_OBJECT_LINEAR},
                                  {"sphere_map", GL_SPHERE_MAP},
                                  {"eye_linear", GL_EYE_LINEAR}};
// Counted from 1, so 0 falls back to GL_OBJECT_LINEAR.
const Numbered kTexGenModeNumbers[] = {
    {1, GL_OBJECT_LINEAR}, {2, GL_SPHERE_MAP}, {3, GL_EYE_LINEAR}};
const Table kTexGenMode = table(kTexGenModeNames, kTexGenModeNumbers, GL_OBJECT_LINEAR);

const Named kTexParamNames[] = {{"mag_filter", GL_TEXTURE_MAG_FILTER},
                                {"min_filter", GL_TEXTURE_MIN_FILTER},
                                {"wrap_s", GL_TEXTURE_WRAP_S},
                                {"wrap_t", GL_TEXTURE_WRAP_T},
                                {"border_color", GL_TEXTURE_BORDER_COLOR}};
// The parameter has no default: without a known name the message is reported and dropped.
const Table kTexParam = table(kTexParamNames, 0);

const Named kTexValueNames[] = {
    {"nearest", GL_NEAREST}, {"linear", GL_LINEAR}, {"clamp", GL_CLAMP}, {"repeat", GL_REPEAT}};
// Filters and wrap modes share this table; whether a value fits the chosen parameter is left to
// GL.
const Table kTexValue = table(kTexValueNames, 0);

const Named kFogNames[] = {{"linear", GL_LINEAR}, {"exp", GL_EXP}, {"exp2", GL_EXP2}};
const Table kFog = table(kFogNames, GL_LINEAR);

// ---- helpers ----

bool begin(t_sketch *x)
{
    // Handlers that use the tables resolve their names before calling this, so an unknown name
    // neither switches contexts nor marks the framebuffer newer.
    return sketch_enforcecontext(x) != 0;
}

// For the three calls sent between "glbegin" and "glend", which do not
// switch contexts: only that the sketch has GL at all.
bool has_gl(t_sketch *x)
{
    // The vertex goes to whichever context is selected now, so that one is marked as drawn, not
    // necessarily this sketch's.
    if (x->context && x->context->glcontext) {
        if (g_sketch_context)
            g_sketch_context->gl_newer = 1;
        return true;
    }
    // Reached only without a context; the call fails and posts the missing-context error the first
    // time.
    return sketch_setcontext(x) != 0;
}

// Missing numbers come back as 0, so the four floats are always set.
void read4(float *out, long index, long ac, atom *av)
{
    point_4d_atom_read(out, index, ac, av);
}

// A message of one name, looked up and passed to one GL call.
template <const Table &Names, auto Entry> long one_name(t_sketch *x, symbol *s, long ac, atom *av)
{
    // Entry is a pointer to a member of the GL function table, so one body serves glclear,
    // glcullface, gllogicop and glmatrixmode.
    GLenum value = 0;
    if (lookup(Names, s, ac, av, 0, value) && begin(x))
        (gl().*Entry)(value);
    return 0;
}

// A message of two names, each looked up in its table, passed to one call.
template <const Table &First, const Table &Second, auto Entry>
long two_names(t_sketch *x, symbol *s, long ac, atom *av)
{
    // The chain stops at the first failure, so a message with two unknown names posts one error
    // and GL is not touched.
    GLenum a = 0, b = 0;
    if (lookup(First, s, ac, av, 0, a) && lookup(Second, s, ac, av, 1, b) && begin(x))
        (gl().*Entry)(a, b);
    return 0;
}

// A message of four numbers passed as they are to one GL or GLU call.
template <auto Entry> long four_values(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // The numbers are read as float even where the GLU entry takes double; missing ones are 0.
    float v[4];
    read4(v, 0, ac, av);
    (gl().*Entry)(v[0], v[1], v[2], v[3]);
    return 0;
}

// ---- messages ----

long m_glbegin(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // The starting value is GL_LINES, the same primitive that stands for an unknown name.
    long prim = GL_LINES;
    glprim_atom_read(&prim, 0, ac, av);
    // GL refuses a glBegin inside another, so a primitive left open by the sender is closed first.
    if (x->inprimitive)
        gl().glEnd();
    // sketch_glend() and sketch_sync_memory() rely on this flag to know whether a glEnd is due.
    x->inprimitive = 1;
    gl().glBegin(GLenum(prim));
    return 0;
}

// Besides closing the primitive this waits for GL to finish drawing.
long m_glend(t_sketch *x, symbol *, long, atom *)
{
    sketch_glend(x);
    return 0;
}

long m_glvertex(t_sketch *x, symbol *, long ac, atom *av)
{
    // Missing coordinates are 0, so "glvertex 1 2" lies in the plane z = 0.
    float p[3];
    point_3d_atom_read(p, 0, ac, av);
    if (has_gl(x))
        gl().glVertex3f(p[0], p[1], p[2]);
    // The pen follows the vertex even when there is no GL context, so the object's own position
    // stays consistent.
    std::copy(p, p + 3, x->pen);
    return 0;
}

long m_glnormal(t_sketch *x, symbol *, long ac, atom *av)
{
    // GL keeps the normal as current state, so one message applies to the vertices that come after
    // it.
    float n[3];
    point_3d_atom_read(n, 0, ac, av);
    if (has_gl(x))
        gl().glNormal3f(n[0], n[1], n[2]);
    return 0;
}

long m_gltexcoord(t_sketch *x, symbol *, long ac, atom *av)
{
    float t[2];
    point_2d_atom_read(t, 0, ac, av);
    if (has_gl(x))
        gl().glTexCoord2f(t[0], t[1]);
    return 0;
}

long m_glcolor(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    float c[4];
    read4(c, 0, ac, av);
    // With fewer than four numbers alpha becomes 1. The 0 that read4() leaves would make the
    // drawing invisible under the default blending.
    if (ac < 4) {
        c[3] = 1;
        gl().glColor3f(c[0], c[1], c[2]);
    } else {
        gl().glColor4f(c[0], c[1], c[2], c[3]);
    }
    // Stored so that apply_default() can give the colour to a new context.
    std::copy(c, c + 4, x->color);
    // Under lighting GL shades with the material, so the colour is set there too; otherwise it
    // would show only in flat drawing.
    gl().glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, x->color);
    return 0;
}

long m_glcleardepth(t_sketch *x, symbol *, long ac, atom *av)
{
    if (begin(x))
        gl().glClearDepth(num(ac, av, 0));
    return 0;
}

long m_glblendfunc(t_sketch *x, symbol *s, long ac, atom *av)
{
    // Missing factors are the usual alpha blend; a number outside the
    // table is GL_ZERO.
    GLenum source = GL_SRC_ALPHA, destination = GL_ONE_MINUS_SRC_ALPHA;
    // The count is tested before find(), since its fallback for a missing factor would be GL_ZERO.
    // "glblendfunc 1" gives GL_ONE with GL_ONE_MINUS_SRC_ALPHA, while "glblendfunc 1 99" gives
    // GL_ONE with GL_ZERO.
    const Lookup a = ac > 0 ? find(kBlend, ac, av, 0) : Lookup{source, true};
    const Lookup b = ac > 1 ? find(kBlend, ac, av, 1) : Lookup{destination, true};
    // Both factors are judged together, so two unknown names make one report and the old blending
    // stays.
    if (!a.ok || !b.ok) {
        report_unknown(s);
        return 0;
    }
    if (begin(x))
        gl().glBlendFunc(a.value, b.value);
    return 0;
}

long m_glclipplane(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum plane = 0;
    if (!lookup(kClip, s, ac, av, 0, plane) || !begin(x))
        return 0;
    float v[4];
    // The four coefficients follow the plane's name, hence index 1. GL transforms them by the
    // modelview matrix in force at the call, so matrix messages sent earlier move the plane and
    // later ones do not.
    read4(v, 1, ac, av);
    const GLdouble equation[4] = {v[0], v[1], v[2], v[3]};
    gl().glClipPlane(plane, equation);
    return 0;
}

long m_glcolormask(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    float v[4];
    read4(v, 0, ac, av);
    // A missing number is 0 and masks its channel: "glcolormask 1 1 1" stops writes to alpha.
    gl().glColorMask(v[0] != 0, v[1] != 0, v[2] != 0, v[3] != 0);
    return 0;
}

long m_gldepthmask(t_sketch *x, symbol *, long ac, atom *av)
{
    // Zero makes the depth buffer read-only; depth testing goes on against what it already holds.
    if (begin(x))
        gl().glDepthMask(num(ac, av, 0) != 0);
    return 0;
}

long m_gldepthrange(t_sketch *x, symbol *, long ac, atom *av)
{
    if (begin(x))
        gl().glDepthRange(num(ac, av, 0), num(ac, av, 1));
    return 0;
}

long m_glenable(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum capability = 0;
    if (!lookup(kCapability, s, ac, av, 0, capability) || !begin(x))
        return 0;
    // Registered for "gldisable" too, so a selector other than "glenable" switches the capability
    // off.
    if (s == sym("glenable"))
        gl().glEnable(capability);
    else
        gl().glDisable(capability);
    return 0;
}

long m_gledgeflag(t_sketch *x, symbol *, long ac, atom *av)
{
    if (begin(x))
        gl().glEdgeFlag(num(ac, av, 0) != 0);
    return 0;
}

long m_glfinish(t_sketch *x, symbol *s, long, atom *)
{
    // Closes an open primitive first, since GL accepts neither glFlush nor glFinish between
    // glBegin and glEnd.
    sketch_glend(x);
    if (!begin(x))
        return 0;
    if (s == sym("glflush"))
        gl().glFlush();
    else
        gl().glFinish();
    return 0;
}

long m_glfog(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum mode = 0;
    if (!lookup(kFog, s, ac, av, 0, mode) || !begin(x))
        return 0;
    // Linear fog ends at the number (starting at GL's 0); the exponential
    // modes take it as their density.
    gl().glFogi(GL_FOG_MODE, GLint(mode));
    // "glfog linear 10" is full fog from depth 10 on; "glfog exp 0.5" sets a density of 0.5.
    gl().glFogf(mode == GL_LINEAR ? GL_FOG_END : GL_FOG_DENSITY, num(ac, av, 1));
    return 0;
}

long m_glfrustum(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // In GL's order: left, right, bottom, top, near, far. GL multiplies the result onto the
    // current matrix, so a fresh projection needs "glmatrixmode projection" and "glloadidentity"
    // before it.
    double v[6];
    for (long k = 0; k < 6; k++)
        v[k] = num(ac, av, k);
    if (s == sym("glfrustum"))
        gl().glFrustum(v[0], v[1], v[2], v[3], v[4], v[5]);
    else
        gl().glOrtho(v[0], v[1], v[2], v[3], v[4], v[5]);
    return 0;
}

long m_gllightmodel(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum parameter = 0;
    if (!lookup(kLightModel, s, ac, av, 0, parameter) || !begin(x))
        return 0;
    // All four values are passed whatever the parameter is; GL reads four for the ambient colour
    // and only the first for the other two.
    float v[4];
    read4(v, 1, ac, av);
    gl().glLightModelfv(parameter, v);
    return 0;
}

long m_gllight(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum light = 0, parameter = 0;
    if (!lookup(kLight, s, ac, av, 0, light) || !lookup(kLightParam, s, ac, av, 1, parameter) ||
        !begin(x))
        return 0;
    // Values start after the two names, at index 2. A position given with three numbers gets w =
    // 0, which GL takes as a direction, a light infinitely far away; a fourth number of 1 puts it
    // at that point.
    float v[4];
    read4(v, 2, ac, av);
    gl().glLightfv(light, parameter, v);
    return 0;
}

long m_gllinestipple(t_sketch *x, symbol *, long ac, atom *av)
{
    // The pattern keeps its low 16 bits, as GL's stipple is 16 bits wide: 65537 becomes 1.
    if (begin(x))
        gl().glLineStipple(GLint(integer(ac, av, 0, 1)),
                           GLushort(integer(ac, av, 1, 240) & 0xFFFF));
    return 0;
}

long m_gllinewidth(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // Scaled like the line width and point size in apply_default(), so a width looks the same
    // whether or not the buffer is doubled.
    const float v = num(ac, av, 0) * kiv::sketch::fsaa_scale(x);
    if (s == sym("gllinewidth"))
        gl().glLineWidth(v);
    else
        gl().glPointSize(v);
    return 0;
}

long m_glloadidentity(t_sketch *x, symbol *, long, atom *)
{
    if (begin(x))
        gl().glLoadIdentity();
    return 0;
}

long m_glloadmatrix(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // Starts as the identity, so numbers left out keep their identity value. GL reads the array by
    // columns: with twelve numbers given, the last column stays 0 0 0 1 and there is no
    // translation.
    GLdouble m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (long k = 0; k < 16 && k < ac; k++)
        m[k] = dnum(ac, av, k);
    // The other selector is "glmultmatrix", which multiplies onto the current matrix where this
    // one replaces it.
    if (s == sym("glloadmatrix"))
        gl().glLoadMatrixd(m);
    else
        gl().glMultMatrixd(m);
    return 0;
}

long m_glmaterial(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum face = 0, parameter = 0;
    if (!lookup(kFace, s, ac, av, 0, face) || !lookup(kMaterial, s, ac, av, 1, parameter) ||
        !begin(x))
        return 0;
    // Unlike "glcolor", alpha is not filled in: "glmaterial front diffuse 1 0 0" passes alpha 0.
    float v[4];
    read4(v, 2, ac, av);
    gl().glMaterialfv(face, parameter, v);
    return 0;
}

long m_glpolygonoffset(t_sketch *x, symbol *, long ac, atom *av)
{
    if (begin(x))
        gl().glPolygonOffset(num(ac, av, 0), num(ac, av, 1));
    return 0;
}

long m_glpushattrib(t_sketch *x, symbol *s, long, atom *)
{
    if (!begin(x))
        return 0;
    // Pushes and pops have to be balanced by the sender; a pop too many makes GL raise a stack
    // underflow.
    if (s == sym("glpushattrib"))
        gl().glPushAttrib(0xFFFFF);
    else
        gl().glPopAttrib();
    return 0;
}

long m_glpushmatrix(t_sketch *x, symbol *s, long, atom *)
{
    if (!begin(x))
        return 0;
    // Works on the stack of the matrix that "glmatrixmode" selected last, so push and pop need the
    // same mode.
    if (s == sym("glpushmatrix"))
        gl().glPushMatrix();
    else
        gl().glPopMatrix();
    return 0;
}

long m_glscale(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // Missing numbers are 0 for both messages. That is harmless for a translation, but "glscale 2"
    // scales y and z to nothing, so all three should be sent.
    float v[3];
    point_3d_atom_read(v, 0, ac, av);
    if (s == sym("glscale"))
        gl().glScalef(v[0], v[1], v[2]);
    else
        gl().glTranslatef(v[0], v[1], v[2]);
    return 0;
}

long m_glscissor(t_sketch *x, symbol *s, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    long v[4];
    for (long k = 0; k < 4; k++)
        v[k] = integer(ac, av, k);
    // The scissor box goes to GL as given, in pixels of the buffer itself; only the viewport below
    // is scaled.
    if (s == sym("glscissor")) {
        gl().glScissor(GLint(v[0]), GLint(v[1]), GLsizei(v[2]), GLsizei(v[3]));
        return 0;
    }
    // Doubled in 64 bits, then held to GL's int.
    const long f = sketch_fsaa_active(x) ? 2 : 1;
    // With antialiasing active 0 0 320 240 becomes 0 0 640 480 and fills the doubled buffer. A
    // width of 3000000000 is held at 2147483647, where a bare cast to GLint would turn negative.
    for (long &value : v)
        value = std::clamp(value * f, long(INT32_MIN), long(INT32_MAX));
    gl().glViewport(GLint(v[0]), GLint(v[1]), GLsizei(v[2]), GLsizei(v[3]));
    return 0;
}

long m_glshademodel(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // Flat is the outcome for a missing argument, for 0 and for a name other than "smooth"; none
    // of these is reported.
    bool smooth = false;
    if (symbol *n = kiv::sketch::name(ac, av, 0))
        smooth = n == sym("smooth");
    else if (kiv::sketch::is_number(ac, av, 0))
        smooth = num(ac, av, 0) != 0;
    gl().glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    return 0;
}

long m_gltexenv(t_sketch *x, symbol *s, long ac, atom *av)
{
    // The colour form takes its four values from index 1 on. In the other form the first word is
    // not examined: "gltexenv mode decal" reads "decal", and "gltexenv decal" alone falls back to
    // modulate.
    if (kiv::sketch::name(ac, av, 0) == sym("color")) {
        if (!begin(x))
            return 0;
        float v[4];
        read4(v, 1, ac, av);
        gl().glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, v);
        return 0;
    }
    GLenum mode = 0;
    if (!lookup(kTexEnvMode, s, ac, av, 1, mode) || !begin(x))
        return 0;
    // The vector call takes the mode as a float. Enumerants of this size convert exactly:
    // GL_MODULATE is 8448, far below the 2^24 up to which a float holds every integer.
    const GLfloat value[4] = {GLfloat(mode), 0, 0, 0};
    gl().glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, value);
    return 0;
}

long m_gltexgen(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum coordinate = 0, parameter = GL_TEXTURE_GEN_MODE;
    if (!lookup(kTexCoord, s, ac, av, 0, coordinate))
        return 0;
    if (ac >= 2 && !lookup(kTexGenParam, s, ac, av, 1, parameter))
        return 0;
    // Carries either kind of value: a mode uses only the first float, holding an enumerant, while
    // a plane uses all four as coefficients.
    GLfloat v[4] = {0, 0, 0, 0};
    if (parameter == GL_TEXTURE_GEN_MODE) {
        if (ac > 2) {
            GLenum mode = 0;
            if (!lookup(kTexGenMode, s, ac, av, 2, mode))
                return 0;
            v[0] = GLfloat(mode);
        }
    } else {
        read4(v, 2, ac, av);
    }
    // Comes last, after all names are resolved, so a rejected message leaves the context and its
    // marks alone.
    if (begin(x))
        gl().glTexGenfv(coordinate, parameter, v);
    return 0;
}

long m_gltexparameter(t_sketch *x, symbol *s, long ac, atom *av)
{
    GLenum parameter = 0;
    if (!lookup(kTexParam, s, ac, av, 0, parameter))
        return 0;
    // The border colour is four numbers and not a name, so it cannot go through kTexValue.
    if (parameter == GL_TEXTURE_BORDER_COLOR) {
        if (!begin(x))
            return 0;
        float v[4];
        read4(v, 1, ac, av);
        gl().glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, v);
        return 0;
    }
    // A parameter without a value is dropped quietly; looking it up would report an error.
    if (ac < 2)
        return 0;
    GLenum value = 0;
    if (lookup(kTexValue, s, ac, av, 1, value) && begin(x))
        gl().glTexParameteri(GL_TEXTURE_2D, parameter, GLint(value));
    return 0;
}

long m_glulookat(t_sketch *x, symbol *, long ac, atom *av)
{
    if (!begin(x))
        return 0;
    // Three points in a row: the eye, the point looked at and the up direction. The view is
    // multiplied onto the current matrix, so reset it first to replace the default camera.
    double v[9];
    for (long k = 0; k < 9; k++)
        v[k] = num(ac, av, k);
    gl().gluLookAt(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    return 0;
}

// ---- texture upload ----

long next_power_of_two(long v)
{
    // The smallest side is 4: 3 gives 4, 100 gives 128, and 128 stays 128.
    long p = 4;
    while (p < v)
        p <<= 1;
    return p;
}

// Finds the pixels behind an object atom. A wrong type, another class or an image without pixels
// gives null, and the caller then does nothing, quietly.
t_sketch_native_image *image_of(long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *o = static_cast<object *>(atom_getobj(av));
    // The class is checked before the call because its result is cast to a native image; another
    // class might answer "getnative" with something else.
    if (!o || object_classname(o) != sym("sketch_image") || !zgetfn(o, sym("getnative")))
        return nullptr;
    auto *image = static_cast<t_sketch_native_image *>(object_method(o, sym("getnative")));
    // Sides of at least 1 are needed below, where the last pixel of a row and the last row are
    // copied onward.
    return image && image->data && image->width > 0 && image->height > 0 ? image : nullptr;
}

long m_glbindtexture(t_sketch *x, symbol *, long ac, atom *av)
{
    t_sketch_native_image *image = image_of(ac, av);
    if (!image || !begin(x))
        return 0;
    const auto &g = gl();
    const long w = image->width, h = image->height;
    const long tw = next_power_of_two(w), th = next_power_of_two(h);
    // Stays 0 if GL gives no answer; then only image_size_allowed() limits the size.
    GLint most = 0;
    g.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    using kiv::graphics::limits::image_size_allowed;
    // The padded sides are tested, not the image's own: they set the allocation and what GL
    // receives. This comes before any change of state, so a refused image leaves the previous
    // texture in use.
    if ((most > 0 && (tw > most || th > most)) || !image_size_allowed(tw, th)) {
        error("sketch: could not allocate memory for texture");
        return 0;
    }
    g.glEnable(GL_TEXTURE_2D);
    // Each sketch has one texture name, used again for every image, so a new image replaces the
    // last. free_owned() deletes it with the context.
    if (!x->texture_made) {
        GLuint name = 0;
        g.glGenTextures(1, &name);
        sketch_gl_report_error(nullptr, "bindtexture: glGenTextures");
        x->texture = name;
        x->texture_made = 1;
    }
    // The buffer is kept between messages, so images of the same padded size, such as the frames
    // of a movie, need no new allocation.
    if (tw != x->staging_width || th != x->staging_height || !x->staging) {
        sysmem_freeptr(x->staging);
        // Four bytes a pixel: a 100 by 60 image is padded to 128 by 64 and takes 32768 bytes.
        x->staging = static_cast<uint32_t *>(sysmem_newptr(tw * th * 4));
        // Set to 0 on failure, so the recorded size never describes a buffer that is not there.
        x->staging_width = x->staging ? tw : 0;
        x->staging_height = x->staging ? th : 0;
        if (!x->staging) {
            error("sketch: could not allocate memory for texture");
            return 0;
        }
    }
    // Edges replicated into the padding, so that linear filtering at the
    // image's border sees its own pixels.
    for (long y = 0; y < h; y++) {
        // Staging rows are tw pixels apart, while source rows step by the image's own stride; the
        // two need not match.
        uint32_t *row = x->staging + y * tw;
        std::memcpy(row, image->data + y * image->rowstride, size_t(w) * 4);
        // For a 100 pixel wide image, pixels 100 to 127 repeat pixel 99.
        std::fill(row + w, row + tw, row[w - 1]);
    }
    // Each row copies the one above it, padding included, so the image's last row runs down to the
    // bottom and the corner is filled as well.
    for (long y = h; y < th; y++)
        std::memcpy(x->staging + y * tw, x->staging + (y - 1) * tw, size_t(tw) * 4);
    // Bound before the parameters are set, because they are stored in the bound texture.
    g.glBindTexture(GL_TEXTURE_2D, GLuint(x->texture));
    sketch_gl_report_error(nullptr, "bindtexture: glBindTexture");
    g.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Linear without mipmaps is required here: only level 0 is uploaded, and GL treats a texture
    // as incomplete if its filter wants more levels.
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    sketch_gl_report_error(nullptr, "bindtexture: glTexParameteri");
    // With this format and type GL reads each 32 bit pixel as a whole, alpha in the top byte and
    // blue in the lowest, whatever the machine's byte order.
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(tw), GLsizei(th), 0, GL_BGRA,
                   GL_UNSIGNED_INT_8_8_8_8_REV, x->staging);
    sketch_gl_report_error(nullptr, "bindtexture: glTexImage2D");
    g.glMatrixMode(GL_TEXTURE);
    // Reset first, or the scale of each bound image would multiply onto that of the one before.
    g.glLoadIdentity();
    // Lets texture coordinates from 0 to 1 span the image without its padding: 100 pixels in 128
    // scale by 0.78125.
    g.glScalef(float(double(w) / double(tw)), float(double(h) / double(th)), 1);
    // The mode from before the message is not kept: matrix messages after it work on modelview
    // until "glmatrixmode" says otherwise.
    g.glMatrixMode(GL_MODELVIEW);
    return 0;
}

} // namespace

namespace kiv::sketch {

// A handler listed under two names depends on the selector it receives, so a new alias must also
// be told apart inside that handler. Template handlers with several arguments stand in parentheses
// because the macro would otherwise split them at the commas.
void add_glstate_methods(kivclass *c)
{
    const Entry entries[] = {
        KIV_SKETCH_MESSAGE("glbegin", m_glbegin),
        KIV_SKETCH_MESSAGE("glbindtexture", m_glbindtexture),
        KIV_SKETCH_MESSAGE("glblendfunc", m_glblendfunc),
        KIV_SKETCH_MESSAGE("glclear", (one_name<kClear, &kiv::gl::Table::glClear>)),
        KIV_SKETCH_MESSAGE("glclearcolor", four_values<&kiv::gl::Table::glClearColor>),
        KIV_SKETCH_MESSAGE("glcleardepth", m_glcleardepth),
        KIV_SKETCH_MESSAGE("glclipplane", m_glclipplane),
        KIV_SKETCH_MESSAGE("glcolor", m_glcolor),
        KIV_SKETCH_MESSAGE("glcolormask", m_glcolormask),
        KIV_SKETCH_MESSAGE("glcolormaterial", (two_names<kFace, kMaterial, &kiv::gl::Table::glColorMaterial>)),
        KIV_SKETCH_MESSAGE("glcullface", (one_name<kCullFace, &kiv::gl::Table::glCullFace>)),
        KIV_SKETCH_MESSAGE("gldepthmask", m_gldepthmask),
        KIV_SKETCH_MESSAGE("gldepthrange", m_gldepthrange),
        KIV_SKETCH_MESSAGE("gldisable", m_glenable),
        KIV_SKETCH_MESSAGE("gledgeflag", m_gledgeflag),
        KIV_SKETCH_MESSAGE("glenable", m_glenable),
        KIV_SKETCH_MESSAGE("glend", m_glend),
        KIV_SKETCH_MESSAGE("glfinish", m_glfinish),
        KIV_SKETCH_MESSAGE("glflush", m_glfinish),
        KIV_SKETCH_MESSAGE("glfog", m_glfog),
        KIV_SKETCH_MESSAGE("glfrustum", m_glfrustum),
        KIV_SKETCH_MESSAGE("glhint", (two_names<kHintTarget, kHintMode, &kiv::gl::Table::glHint>)),
        KIV_SKETCH_MESSAGE("gllightmodel", m_gllightmodel),
        KIV_SKETCH_MESSAGE("gllight", m_gllight),
        KIV_SKETCH_MESSAGE("gllinestipple", m_gllinestipple),
        KIV_SKETCH_MESSAGE("gllinewidth", m_gllinewidth),
        KIV_SKETCH_MESSAGE("glloadidentity", m_glloadidentity),
        KIV_SKETCH_MESSAGE("glloadmatrix", m_glloadmatrix),
        KIV_SKETCH_MESSAGE("gllogicop", (one_name<kLogic, &kiv::gl::Table::glLogicOp>)),
        KIV_SKETCH_MESSAGE("glmaterial", m_glmaterial),
        KIV_SKETCH_MESSAGE("glmatrixmode", (one_name<kMatrix, &kiv::gl::Table::glMatrixMode>)),
        KIV_SKETCH_MESSAGE("glmultmatrix", m_glloadmatrix),
        KIV_SKETCH_MESSAGE("glnormal", m_glnormal),
        KIV_SKETCH_MESSAGE("glortho", m_glfrustum),
        KIV_SKETCH_MESSAGE("glpointsize", m_gllinewidth),
        KIV_SKETCH_MESSAGE("glpolygonmode", (two_names<kFace, kPolygon, &kiv::gl::Table::glPolygonMode>)),
        KIV_SKETCH_MESSAGE("glpolygonoffset", m_glpolygonoffset),
        KIV_SKETCH_MESSAGE("glpopattrib", m_glpushattrib),
        KIV_SKETCH_MESSAGE("glpopmatrix", m_glpushmatrix),
        KIV_SKETCH_MESSAGE("glpushattrib", m_glpushattrib),
        KIV_SKETCH_MESSAGE("glpushmatrix", m_glpushmatrix),
        KIV_SKETCH_MESSAGE("glrect", four_values<&kiv::gl::Table::glRectf>),
        KIV_SKETCH_MESSAGE("glrotate", four_values<&kiv::gl::Table::glRotatef>),
        KIV_SKETCH_MESSAGE("glscale", m_glscale),
        KIV_SKETCH_MESSAGE("glscissor", m_glscissor),
        KIV_SKETCH_MESSAGE("glshademodel", m_glshademodel),
        KIV_SKETCH_MESSAGE("gltexcoord", m_gltexcoord),
        KIV_SKETCH_MESSAGE("gltexenv", m_gltexenv),
        KIV_SKETCH_MESSAGE("gltexgen", m_gltexgen),
        KIV_SKETCH_MESSAGE("gltexparameter", m_gltexparameter),
        KIV_SKETCH_MESSAGE("gltranslate", m_glscale),
        KIV_SKETCH_MESSAGE("glvertex", m_glvertex),
        KIV_SKETCH_MESSAGE("glviewport", m_glscissor),
        KIV_SKETCH_MESSAGE("glulookat", m_glulookat),
        KIV_SKETCH_MESSAGE("gluortho2d", four_values<&kiv::gl::Table::gluOrtho2D>),
        KIV_SKETCH_MESSAGE("gluperspective", four_values<&kiv::gl::Table::gluPerspective>),
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
}

} // namespace kiv::sketch
