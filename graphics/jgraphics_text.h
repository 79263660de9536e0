/*
 * Fonts, text layout and the desktop's rendering settings. Externals call
 * most of these by name: names, argument orders and results are fixed.
 * Included by graphics/jgraphics.h.
 *
 * Sizes are character heights: a font of size 12 has a JUCE height of 12
 * times its face's height-to-character-height ratio ((ascender - descender)
 * / units per em, read by FreeType), and reads back as 12. Font names are
 * resolved by Kiv (graphics/fontresolve.h), never taken by JUCE as they
 * are, so a font always has a real face. Text is UTF-8; null text is empty
 * text unless a function says otherwise.
 *
 * Fonts are reference counted (1 at creation; _reference adds one,
 * _destroy releases one and frees at 0; null is ignored). Fonts and
 * layouts may be used on any thread, one thread at a time each.
 */
#ifndef KIV_GRAPHICS_JGRAPHICS_TEXT_H
#define KIV_GRAPHICS_JGRAPHICS_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jfont t_jfont;             /* a font record */
typedef struct _jtextlayout t_jtextlayout; /* laid-out text */

typedef enum _jgraphics_font_slant {
    JGRAPHICS_FONT_SLANT_NORMAL = 0,
    JGRAPHICS_FONT_SLANT_ITALIC = 1
} t_jgraphics_font_slant;

typedef enum _jgraphics_font_weight {
    JGRAPHICS_FONT_WEIGHT_NORMAL = 0,
    JGRAPHICS_FONT_WEIGHT_BOLD = 1
} t_jgraphics_font_weight;

/* Ascent, descent and height of a font; the last two are always 0. */
typedef struct _jgraphics_font_extents {
    double ascent;
    double descent;
    double height;
    double max_x_advance;
    double max_y_advance;
} t_jgraphics_font_extents;

/* Justification bits of a layout (sums combine them: 36 centres both ways). */
typedef enum _jgraphics_text_justification {
    JGRAPHICS_TEXT_JUSTIFICATION_LEFT = 1,
    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT = 2,
    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED = 4,
    JGRAPHICS_TEXT_JUSTIFICATION_TOP = 8,
    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM = 16,
    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED = 32,
    JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED = 64,
    JGRAPHICS_TEXT_JUSTIFICATION_CENTERED = 36
} t_jgraphics_text_justification;

/* Layout flags: one line cut to the width; with it, an ellipsis at the cut. */
typedef enum _jgraphics_textlayout_flags {
    JGRAPHICS_TEXTLAYOUT_NOWRAP = 1,
    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS = 2
} t_jgraphics_textlayout_flags;

/* ---------------------------------------------------------------- fonts */

/* Any nonzero slant is italic, any nonzero weight bold. */
t_jfont *jfont_create(const char *family, long slant, long weight, double size);
/* The family of the font number's record ("Arial" without one; "Courier"
 * for an empty name), the size taken as a 16-bit integer, plain. */
t_jfont *jfont_create_from_kivfont(short number, short size);
t_jfont *jfont_reference(t_jfont *font);
void jfont_destroy(t_jfont *font);
void jfont_set_family(t_jfont *font, symbol *family);
/* The resolved family; the empty symbol for null. */
symbol *jfont_get_family(t_jfont *font);
/* Italic or bold exactly when the value is 1. Getters answer 1 or 0. */
void jfont_set_slant(t_jfont *font, long slant);
long jfont_get_slant(t_jfont *font);
void jfont_set_weight(t_jfont *font, long weight);
long jfont_get_weight(t_jfont *font);
void jfont_set_font_size(t_jfont *font, double size);
double jfont_get_font_size(t_jfont *font);
/* Any nonzero low byte is on. */
void jfont_set_underline(t_jfont *font, char underline);
char jfont_get_underline(t_jfont *font);
/* 1 when both are given and equal, else 0. */
long jfont_isequalto(t_jfont *a, t_jfont *b);
void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents);
/* 1.0 for null. */
double jfont_get_heighttocharheightratio(t_jfont *font);
/* Height = the font height, width = the width of "M" at that height;
 * nothing written for null. */
void jfont_get_em_dimensions(t_jfont *font, double *width, double *height);
/* Height is the font height; width the width of the text on one line (not
 * written for null text). Either output may be null. */
void jfont_text_measure(t_jfont *font, const char *utf8, double *width, double *height);
/* The text wrapped to the width: width and height of the lines, their
 * number. A width of 0 measures nothing (0, 0, 0 lines). */
void jfont_text_measuretext_wrapped(t_jfont *font, const char *utf8, double wrapwidth,
                                    long includewhitespace, double *width, double *height,
                                    long *numlines);

/* The resolved default sans family, cut to size and zero-terminated. */
void jfont_copy_juce_default_fontname(char *buf, long size);
/* With a buffer: the stored platform font name; with null: stores the
 * default sans family as that name. */
void jfont_copy_juce_platform_fontname(char *buf, long size);
/* The installed families; *names is a new array (sysmem_freeptr). 0. */
long jfont_getfontlist(long *count, symbol ***names);
/* 1 when the face the name resolves to is monospaced. */
long jfont_isfixedwidth(const char *family);
/* The family the default monospaced font resolves to (worked out once). */
const char *jfont_get_default_fixedwidth_name(void);
/* The preference "nativetextrendering" when nonzero, else 1 only for
 * "Arial". */
long jgraphics_fontname_hasglyph(const char *family, long unused);

/* Box fonts: "fontface" 0 regular, 1 bold, 2 italic, 3 bold italic. */
void jbox_fontface_to_weight_slant(object *box, long *weight, long *slant);
long jbox_get_font_weight(object *box);
long jbox_get_font_slant(object *box);
/* A new font of the box's name, size and face; null for no box. */
t_jfont *jbox_createfont(object *box);

/* The height-to-character-height ratio of the face a name resolves to:
 * what converts sizes of files older than version 1. */
double jfont_ratio_for_name(symbol *name);

/* The context's font (a copy kept in its state). */
void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font);
/* That family, slant and weight at the current font's size. */
void jgraphics_select_font_face(t_jgraphics *g, const char *family, long slant, long weight);
void jgraphics_set_font_size(t_jgraphics *g, double size);
void jgraphics_set_underline(t_jgraphics *g, char underline);
void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents);
void jgraphics_text_measure(t_jgraphics *g, const char *utf8, double *width, double *height);
void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8, double wrapwidth,
                                        long includewhitespace, double *width, double *height,
                                        long *numlines);
/* 1.0: nothing changes it. */
double jgraphics_getfontscale(void);
/* Always 1. */
long jgraphics_system_canantialiastexttotransparentbg(void);

/* ---------------------------------------------------------- text layout */

t_jtextlayout *jtextlayout_create(void);
/* The same as jtextlayout_create; the arguments are not used. */
t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *g, const _jrgba *bgcolor);
void jtextlayout_destroy(t_jtextlayout *layout);
/* Lays the text out in the box (width or height 0: empty). */
void jtextlayout_set(t_jtextlayout *layout, const char *utf8, t_jfont *font, double x, double y,
                     double width, double height, long justification, long flags);
/* One line, first baseline point at (0, 0), no width limit. */
void jtextlayout_settext(t_jtextlayout *layout, const char *utf8, t_jfont *font);
void jtextlayout_settextcolor(t_jtextlayout *layout, const _jrgba *color);
/* The bounding box of count glyphs from start (-1: to the end); blanks at
 * either end count only with the flag. Lines: changes of baseline, the
 * first glyph counting (0 without glyphs). Outputs may be null. */
void jtextlayout_measuretext(t_jtextlayout *layout, long start, long count,
                             long includewhitespace, double *width, double *height,
                             long *numlines);
void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g);
long jtextlayout_getnumchars(t_jtextlayout *layout);
/* 0, or -1 for a null argument or an index outside the glyphs. */
long jtextlayout_getcharbox(t_jtextlayout *layout, long index, _jrect *rect);
long jtextlayout_getchar(t_jtextlayout *layout, long index, long *uchar);
/* A new path of the glyphs' outlines (empty for null). */
t_jpath *jtextlayout_createpath(t_jtextlayout *layout);
/* Draws the text at the current point, which moves past it. */
void jgraphics_show_text(t_jgraphics *g, const char *utf8);
/* Adds the text's outlines to the current path instead. */
void jgraphics_text_path(t_jgraphics *g, const char *utf8);

/* ---------------------------------------------------- rendering settings */

/* Process-wide switches, set on the main thread. Native text rendering,
 * the sub-pixel limit, the refresh period and coalescing are kept and
 * answered: JUCE's Linux peer already merges repaint regions and paints at
 * the display's refresh. */
long jgraphics_getnativetextrendering(void);
void jgraphics_setnativetextrendering(long on);
float jgraphics_getmaxcharheightforsubpixelantialiasing(void);
void jgraphics_setmaxcharheightforsubpixelantialiasing(float height);
void jgraphics_setscrollmultiplier(double multiplier);
float jgraphics_getscrollmultiplier(void);
void jgraphics_setwindowrefreshperiod(double ms);
double jgraphics_getwindowrefreshperiod(void);
/* Off (low byte 0) posts a warning first. */
void jgraphics_settriggerrepaintsfrommainthread(long on);
long jgraphics_gettriggerrepaintsfrommainthread(void);
void jgraphics_setcoalescerepaintrectangles(long on);
long jgraphics_getcoalescerepaintrectangles(void);
void jgraphics_setdebugrepaints(long on);
long jgraphics_getdebugrepaints(void);
/* The window layer's switch of rendering engine: nothing yet. */
void jwind_setrenderingengine(long native);

#ifdef __cplusplus
}
#endif

#endif
