/*
 * Kiv's mark-up: plain text with <b>, <i>, <u>, <font face size color>,
 * <a href title>, <link ...> (message links), <br/> and tags a client
 * defines, read with expat and written run by run into a MarkupComponent
 * (docs/markup/hypertext.h). Documentation pages, object descriptions and
 * details panes are written in it.
 *
 * A parser is an object of the nobox class "layout", one per parse, used
 * in this order: create by name, "setcomponent", "setjustification",
 * "setinitialfont", "setlinkstyle" (and "setbgcolor"), "initparsing",
 * "parse", free. All its messages are direct calls (A_CANT).
 *
 * The text is outside input (packages, lesson pages), so the reader is
 * stricter than plain XML: a DOCTYPE stops the parse ("DOCTYPE not
 * allowed"), no external or parameter entity is read, only the five
 * predefined entities and numeric references are understood, and an
 * element opening deeper than LAYOUT_MAX_DEPTH stops the parse ("nested
 * too deeply"). Running text is never cut; an href, a link's text and a
 * title keep at most LAYOUT_BUFFER_BYTES - 1 bytes, a tag name
 * LAYOUT_TAG_BYTES - 1, always at a character boundary.
 *
 * Links do not nest: an <a>, <link> or defined element opened while one is
 * open first ends the open one as its end tag would (its link is
 * appended); the outer end tag then appends nothing.
 *
 * Main thread only.
 */
#ifndef KIV_DOCS_MARKUP_LAYOUT_H
#define KIV_DOCS_MARKUP_LAYOUT_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the reader. Buffers of links are 2048 bytes with their
 * terminator, tag names 512; the depth bounds the font stack (the wrapper
 * element counts as the first level). */
enum {
    LAYOUT_BUFFER_BYTES = 2048,
    LAYOUT_TAG_BYTES = 512,
    LAYOUT_MAX_DEPTH = 256
};

/* A tag defined by a client: a plain memory block (sysmem_freeptr). */
typedef struct markup_element {
    symbol *tag;
    symbol *format;   /* one "%s", which becomes the link text; for links */
    long islink;
    long bold;
    long underline;
    long italic;
    _jrgba colour;
    char hascolour;   /* false exactly when all four components are 0 */
} markup_element;

/* A new record (caller owns it; sysmem_freeptr), or null without memory.
 * A null colour means none. */
markup_element *element_new(symbol *tag, symbol *format, long isLink, long bold, long italic,
                            long underline, _jrgba *colour);

/* Reads "#rrggbb" or "rrggbb" (hexadecimal, either case) into colour with
 * alpha 1; any other text, a wrong length or a non-hexadecimal digit
 * included, gives opaque black. Nothing for a null colour. */
void layout_hexcolorstring2jrgba(const char *text, _jrgba *colour);

/* A new copy of text (sysmem_newptr; the caller frees it) with "&", "<"
 * and ">" written as "&#0038;", "&#0060;" and "&#0062;". 0; -1 for a null
 * text or out (out left as it was), -4 without memory. */
kiv_err markup_escapedtext_util(const char *text, char **out);

/* Registers the nobox class "layout" (once). 0, or -1. */
long layout_initclass(void);

/* After "parse" answered 0: the line of the error and its text ("DOCTYPE
 * not allowed", "nested too deeply" or the XML reader's own), owned by
 * the parser. Line 0 and "" before a parse or after a good one. */
void layout_geterror(object *x, long *line, const char **text);

#ifdef __cplusplus
}

#include <string>

namespace kiv::docs {
class MarkupComponent;

/* One whole parse into the view, as the calling order above does it, with
 * the initial font, link style and tag table given. 1 when the text was
 * well-formed; else 0 with the line and text of the error. */
struct LayoutStyle {
    symbol *fontname = nullptr; // null: the default face
    long fontsize = 12;
    _jrgba textcolor{0, 0, 0, 1};
    long linkbold = 0;
    long linkunderline = 1;
    _jrgba linkcolor{0, 0, 1, 1};
    long justification = 0;
    const _jrgba *bgcolor = nullptr; // null: the view's background stays
};
long layout_run(MarkupComponent *view, const char *text, struct _hashtab *elements, const LayoutStyle &style,
                long *errline = nullptr, std::string *errtext = nullptr);
} // namespace kiv::docs
#endif

#endif
