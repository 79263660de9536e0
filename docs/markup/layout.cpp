/*
 * Reads a small HTML-like mark-up with expat and fills a hypertext view with styled text and
 * links. A kernel object of class "layout" carries one State, which the expat callbacks share:
 * on_text gathers characters, on_start and on_end change the style counts, the font stack and the
 * open link, and flush_pending and the end functions hand finished runs to the view. The component
 * has to be set first, then the styles, then initparsing, which resets the State, and then parse.
 * layout_run makes these calls in that order, copies the error out and frees the object.
 */
#include "docs/markup/layout.h"
#include "docs/markup/hypertext.h"

#include "data/hashtab.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using kiv::docs::HypertextComponent;
using kiv::docs::MarkupComponent;

namespace {

// A font of the stack; an empty face, a size of -1 and an all-zero colour
// each mean "the enclosing one's".
struct FontEntry {
    symbol *face;
    long size;
    _jrgba colour;
};

// The construct whose text is being gathered in linktext. At most one is open at a time, because
// on_start calls end_open before it opens another.
enum class Open { none, anchor, message, element };

// Font sizes beyond this are taken as this: a hostile page could otherwise
// ask for glyphs of millions of pixels.
constexpr long kMaxFontSize = 512;

struct State {
    long justification = 0;
    std::vector<FontEntry> fonts;
    XML_Parser parser = nullptr;
    std::string text; // the wrapped text
    MarkupComponent *view = nullptr;
    symbol *fontname = nullptr;
    long fontsize = 12;
    _jrgba fontcolor{0, 0, 0, 1};
    long linkbold = 0, linkunderline = 1;
    _jrgba linkcolor{0, 0, 1, 1};
    // Counts rather than flags, so that nested tags work: in <b><b>x</b>y</b> the count goes from
    // 2 to 1 at the first end tag and y is still bold.
    long bold = 0, italic = 0, underline = 0, anchors = 0, links = 0;
    // pending holds running text not yet given to the view; linktext holds the text of the open
    // link or element.
    std::string href, linktext, pending, title;
    // Points into the client's table of elements and is not owned; null when no defined element is
    // open.
    markup_element *current = nullptr;
    _hashtab *elements = nullptr;
    int depth = 0;
    Open open = Open::none;
    // Expat may still deliver a callback after it is told to stop, so the element and text
    // handlers return at once when this is set.
    bool stopped = false;
    std::string error;
    long errline = 0;
};

// The object header comes first, because the kernel's object pointer is cast straight to this
// type. The State hangs from a pointer because it has C++ members, which need new and delete.
struct Layout {
    object ob;
    State *st;
};

// Set once the class is registered. It also serves layout_geterror to tell a layout object from
// others.
kivclass *s_layout = nullptr;

// Opaque black has alpha 1, so it counts as a colour that was set.
bool zero(const _jrgba &c)
{
    return c.red == 0 && c.green == 0 && c.blue == 0 && c.alpha == 0;
}

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends at most what keeps buf under limit bytes, never splitting a
// UTF-8 character.
void append_cut(std::string &buf, const char *s, size_t n, size_t limit = LAYOUT_BUFFER_BYTES - 1)
{
    if (buf.size() >= limit)
        return;
    size_t k = std::min(n, limit - buf.size());
    // s[k] is the first byte left out; while it is a continuation byte the cut would fall inside a
    // character, so it moves back. With room for 2 bytes, "aéb" is cut after "a". When everything
    // fits, s[k] could lie past the end and is not read.
    if (k < n)
        while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
            k--;
    buf.append(s, k);
}

void append_cut(std::string &buf, const std::string &s)
{
    append_cut(buf, s.data(), s.size());
}

// Start and end tags both pass through here, so names cut to the same length still match. The keys
// of the element table must be in lower case to be found.
std::string lower_tag(const char *name)
{
    std::string t;
    append_cut(t, name, std::strlen(name), LAYOUT_TAG_BYTES - 1);
    for (char &c : t)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return t;
}

// ------------------------------------------------------------ fonts

long clamp_size(long size)
{
    // Zero and negative sizes become 1; a size attribute that is not a number reads as 0 and so
    // ends up here as 1 too.
    return std::clamp(size, 1L, kMaxFontSize);
}

juce::Font make_font(const State &st, bool bold, bool italic, bool underline)
{
    const char *face = "";
    long size = st.fontsize;
    bool haveFace = false, haveSize = false;
    // Face and size are looked up separately, from the innermost entry outwards: a font tag with
    // only a size inside one with only a face yields that face at that size. The bottom entry is
    // the initial font.
    for (auto it = st.fonts.rbegin(); it != st.fonts.rend(); ++it) {
        if (!haveFace && it->face && it->face->name[0]) {
            face = it->face->name;
            haveFace = true;
        }
        if (!haveSize && it->size != -1) {
            size = it->size;
            haveSize = true;
        }
    }
    juce::Font f = jgraphics_juce_font(face, italic ? 1 : 0, bold ? 1 : 0, double(clamp_size(size)));
    f.setUnderline(underline);
    return f;
}

juce::Font plain_font(const State &st)
{
    return make_font(st, st.bold > 0, st.italic > 0, st.underline > 0);
}

juce::Font link_font(const State &st)
{
    // The link style replaces the bold and underline of the text around it, while italic carries
    // over from that text.
    return make_font(st, st.linkbold != 0, st.italic > 0, st.linkunderline != 0);
}

juce::Colour link_colour(const State &st)
{
    if (st.current && st.current->hascolour)
        return juce_color_from_jrgba(&st.current->colour);
    return juce_color_from_jrgba(&st.linkcolor);
}

juce::Colour plain_colour(const State &st)
{
    // Text inside a defined element takes the element's own colour, or the link colour if it has
    // none, even when the element is not a link.
    if (st.current)
        return link_colour(st);
    for (auto it = st.fonts.rbegin(); it != st.fonts.rend(); ++it)
        if (!zero(it->colour))
            return juce_color_from_jrgba(&it->colour);
    // The layout reads transparent black as no colour, so such text is painted in the view's text
    // colour.
    return juce::Colours::transparentBlack;
}

// Null when no component was set; the text is then still parsed and checked, but nothing is shown.
HypertextComponent *hypertext(State &st)
{
    return st.view ? st.view->getLayout() : nullptr;
}

juce::String utf8(const std::string &s)
{
    return juce::String::fromUTF8(s.data(), int(s.size()));
}

// ------------------------------------------------------------ the runs

void flush_pending(State &st)
{
    // The run takes the style in force now, not the one in force when its text arrived, so this
    // must run before any count, font or element changes.
    if (st.pending.empty())
        return;
    if (HypertextComponent *h = hypertext(st))
        h->appendText(utf8(st.pending), plain_font(st), plain_colour(st));
    st.pending.clear();
}

void end_anchor(State &st)
{
    // The count makes a late end tag harmless. In <a>x<a>y</a></a> the second start tag ends the
    // first link, the first end tag ends the second, and the last one finds 0 and does nothing.
    if (st.anchors <= 0)
        return;
    st.anchors--;
    if (HypertextComponent *h = hypertext(st))
        h->appendLink(utf8(st.linktext), utf8(st.href), utf8(st.title), link_font(st), link_colour(st));
    st.open = Open::none;
}

void end_message_link(State &st)
{
    if (st.links <= 0)
        return;
    st.links--;
    if (HypertextComponent *h = hypertext(st))
        h->appendLink(utf8(st.linktext), utf8(st.href), utf8(st.title), link_font(st), link_colour(st));
    st.open = Open::none;
}

void end_element(State &st)
{
    markup_element *e = st.current;
    if (!e)
        return;
    if (HypertextComponent *h = hypertext(st)) {
        if (e->islink) {
            // The format is the client's text with one "%s", put in here
            // by hand: never handed to a printf.
            std::string href;
            const std::string format = e->format ? e->format->name : "%s";
            // With the format "open %s" and the text "intro" the href is "open intro". A format
            // without "%s" is used as it stands, and a null format makes the text itself the href.
            const size_t at = format.find("%s");
            if (at == std::string::npos) {
                append_cut(href, format);
            } else {
                append_cut(href, format.substr(0, at));
                append_cut(href, st.linktext);
                append_cut(href, format.substr(at + 2));
            }
            h->appendLink(utf8(st.linktext), utf8(href), {}, plain_font(st), link_colour(st));
        } else {
            // appendLink cuts trailing blanks itself but appendText does not, so they are cut
            // here.
            std::string t = st.linktext;
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            h->appendText(utf8(t), plain_font(st), plain_colour(st));
        }
    }
    // Takes back what on_start added for this element. It comes after the text is appended,
    // because plain_font still reads these counts there.
    if (e->bold)
        st.bold = std::max(0L, st.bold - 1);
    if (e->italic)
        st.italic = std::max(0L, st.italic - 1);
    if (e->underline)
        st.underline = std::max(0L, st.underline - 1);
    st.current = nullptr;
    st.open = Open::none;
}

// Links do not nest: whatever link is open ends here, as its end tag
// would end it.
void end_open(State &st)
{
    switch (st.open) {
    case Open::anchor: end_anchor(st); break;
    case Open::message: end_message_link(st); break;
    case Open::element: end_element(st); break;
    case Open::none: break;
    }
}

void stop(State &st, const char *why)
{
    // The first reason stands; a later one must not replace the message or its line.
    if (st.stopped)
        return;
    st.stopped = true;
    st.error = why;
    st.errline = long(XML_GetCurrentLineNumber(st.parser));
    // XML_FALSE makes the stop final, so the parse cannot be resumed.
    XML_StopParser(st.parser, XML_FALSE);
}

// ------------------------------------------------------------ handlers

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **atts)
{
    State &st = *static_cast<State *>(data);
    if (st.stopped)
        return;
    // The wrapper tag added by layout_initparsing takes the first level, so the text itself may
    // nest to one level less than the limit.
    if (++st.depth > LAYOUT_MAX_DEPTH) {
        stop(st, "nested too deeply");
        return;
    }
    const std::string tag = lower_tag(name);
    // Text gathered before this tag goes out first, in the style that held before it.
    flush_pending(st);
    if (tag == "b") {
        st.bold++;
    } else if (tag == "i") {
        st.italic++;
    } else if (tag == "u") {
        st.underline++;
    } else if (tag == "a") {
        end_open(st);
        st.anchors++;
        st.open = Open::anchor;
        st.href.clear();
        st.linktext.clear();
        st.title.clear();
        for (const XML_Char **a = atts; a && a[0]; a += 2) {
            // The name of href is matched in any case, that of title only in lower case.
            if (strcasecmp(a[0], "href") == 0) {
                st.href.clear();
                append_cut(st.href, a[1], std::strlen(a[1]));
            } else if (std::strcmp(a[0], "title") == 0) {
                st.title.clear();
                append_cut(st.title, a[1], std::strlen(a[1]));
            }
        }
    } else if (tag == "font") {
        // Everything starts unset, so an attribute left out falls back to the enclosing font. A
        // colour that cannot be read is not left unset: color="red" has 3 characters instead of 6
        // and gives opaque black.
        FontEntry f{gensym(""), -1, {0, 0, 0, 0}};
        for (const XML_Char **a = atts; a && a[0]; a += 2) {
            if (std::strcmp(a[0], "face") == 0)
                f.face = gensym(a[1]);
            else if (std::strcmp(a[0], "size") == 0)
                f.size = std::strtol(a[1], nullptr, 10);
            else if (std::strcmp(a[0], "color") == 0)
                layout_hexcolorstring2jrgba(a[1], &f.colour);
        }
        st.fonts.push_back(f);
    } else if (tag == "link") {
        end_open(st);
        st.links++;
        st.open = Open::message;
        // Every attribute becomes a name and value pair in the message. <link module="core"
        // name="dict"> gives "link module core name dict " when neither value needs quotes, with a
        // blank at the end.
        st.href = "link ";
        for (const XML_Char **a = atts; a && a[0]; a += 2) {
            append_cut(st.href, a[0], std::strlen(a[0]));
            append_cut(st.href, " ", 1);
            // Leaves room for every byte to be doubled, a pair of quotes and the final zero: 13
            // bytes for a value of 5.
            std::vector<char> quoted(std::strlen(a[1]) * 2 + 3);
            const char *v = mayquote_n(a[1], quoted.data(), long(quoted.size()));
            append_cut(st.href, v, std::strlen(v));
            append_cut(st.href, " ", 1);
        }
        st.linktext.clear();
        st.title.clear();
    } else if (st.elements) {
        void *found = nullptr;
        // A name not found in the table changes no style, but the text inside the tag is still
        // shown. The wrapper tag passes through here in the same way.
        if (hashtab_lookup(st.elements, gensym(tag.c_str()), &found) == 0 && found) {
            // Has to come before current is replaced, since end_element works on current and takes
            // back its style counts.
            end_open(st);
            auto *e = static_cast<markup_element *>(found);
            st.linktext.clear();
            st.title.clear();
            st.current = e;
            st.open = Open::element;
            if (e->bold)
                st.bold++;
            if (e->italic)
                st.italic++;
            if (e->underline)
                st.underline++;
        }
    }
}

void XMLCALL on_end(void *data, const XML_Char *name)
{
    State &st = *static_cast<State *>(data);
    if (st.stopped)
        return;
    st.depth--;
    const std::string tag = lower_tag(name);
    // Done before the style counts go down, so the last words inside the tag keep its style.
    flush_pending(st);
    if (tag == "b") {
        st.bold = std::max(0L, st.bold - 1);
    } else if (tag == "i") {
        st.italic = std::max(0L, st.italic - 1);
    } else if (tag == "u") {
        st.underline = std::max(0L, st.underline - 1);
    } else if (tag == "a") {
        end_anchor(st);
    } else if (tag == "br") {
        // The break is added at the end tag, which expat also reports for <br/>, so each pair of
        // tags gives one break.
        if (HypertextComponent *h = hypertext(st))
            h->appendText("\r", plain_font(st), plain_colour(st));
    } else if (tag == "font") {
        // The bottom entry is the initial font and must stay, as it ends every search for a face,
        // size or colour.
        if (st.fonts.size() > 1)
            st.fonts.pop_back();
    } else if (tag == "link") {
        // Does nothing when another link has already closed this one, because the count is then 0.
        end_message_link(st);
    } else if (st.current && st.current->tag && tag == st.current->tag->name) {
        end_element(st);
    }
}

void XMLCALL on_text(void *data, const XML_Char *s, int len)
{
    State &st = *static_cast<State *>(data);
    if (st.stopped || len <= 0)
        return;
    std::string clean;
    clean.reserve(size_t(len));
    for (int i = 0; i < len; i++) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (is_space(c)) {
            // Only the first of several white characters in this call adds a blank. Line feeds in
            // the source become blanks too, so only a br tag breaks a line.
            if (i == 0 || !is_space(static_cast<unsigned char>(s[i - 1])))
                clean.push_back(' ');
        } else {
            clean.push_back(char(c));
        }
    }
    // Link and element text waits for the end tag, because it is appended in one piece together
    // with its href.
    if (st.anchors > 0 || st.links > 0 || st.current) {
        append_cut(st.linktext, clean);
        return;
    }
    // Running text is never cut: a long paragraph goes to the view in
    // pieces.
    st.pending += clean;
    if (st.pending.size() < LAYOUT_BUFFER_BYTES - 1)
        return;
    // Up to its last blank, so that no word is split in two runs (which
    // would set them a blank apart); a word without blanks waits whole.
    const size_t blank = st.pending.rfind(' ');
    // A blank at position 0 has no word before it, so there is nothing worth sending yet.
    if (blank == std::string::npos || blank == 0)
        return;
    // The blank stays with the part sent now. With "alpha be" the view gets "alpha " and "be"
    // waits; join then sees white space before the rest and adds no second blank.
    std::string rest = st.pending.substr(blank + 1);
    st.pending.resize(blank + 1);
    flush_pending(st);
    st.pending = std::move(rest);
}

void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    State &st = *static_cast<State *>(data);
    // Stopping at the declaration keeps entities that a text declares itself from being expanded.
    stop(st, "DOCTYPE not allowed");
}

void XMLCALL on_entity_decl(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                            const XML_Char *, const XML_Char *, const XML_Char *)
{
    State &st = *static_cast<State *>(data);
    stop(st, "DOCTYPE not allowed");
}

int XMLCALL on_external_entity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
{
    return XML_STATUS_ERROR; // never fetched
}

// ------------------------------------------------------------ messages

void free_parser(State &st)
{
    if (st.parser)
        XML_ParserFree(st.parser);
    // Nulled so that layout_initparsing and layout_free can both call this, whether or not a
    // parser exists.
    st.parser = nullptr;
}

void *layout_new(symbol *, long, atom *)
{
    auto *x = reinterpret_cast<Layout *>(object_alloc(s_layout));
    if (!x)
        return nullptr;
    // No parser exists until layout_initparsing creates one.
    x->st = new State;
    return x;
}

void layout_free(Layout *x)
{
    if (!x->st)
        return;
    free_parser(*x->st);
    delete x->st;
    x->st = nullptr;
}

void layout_setcomponent(Layout *x, MarkupComponent *c)
{
    // Borrowed, not owned: the component must outlive the parse. Justification and background go
    // straight to it, so it has to be set before them.
    x->st->view = c;
}

void layout_setjustification(Layout *x, long j)
{
    x->st->justification = j;
    // In JUCE's flags 1 is left, 2 is right and 36 is 4 + 32, centred both ways. So 1 stands for
    // centred here, 2 for right and every other value for left.
    if (HypertextComponent *h = hypertext(*x->st))
        h->setJustification(juce::Justification(j == 2 ? 2 : j == 1 ? 36 : 1));
}

void layout_setinitialfont(Layout *x, symbol *name, long size, _jrgba *colour)
{
    // Kept until the next layout_initparsing, which copies face, size and colour into the bottom
    // of the font stack. A null colour means opaque black.
    x->st->fontname = name;
    x->st->fontsize = size;
    x->st->fontcolor = colour ? *colour : _jrgba{0, 0, 0, 1};
}

void layout_setlinkstyle(Layout *x, long bold, long underline, _jrgba *colour)
{
    x->st->linkbold = bold;
    x->st->linkunderline = underline;
    x->st->linkcolor = colour ? *colour : _jrgba{0, 0, 1, 1};
}

void layout_setbgcolor(Layout *x, _jrgba *colour)
{
    if (x->st->view && colour)
        x->st->view->setBackgroundColor(juce_color_from_jrgba(colour));
}

void layout_initparsing(Layout *x, const char *text, _hashtab *elements)
{
    State &st = *x->st;
    // An expat parser reads one document, so each text gets a new one.
    free_parser(st);
    st.parser = XML_ParserCreate(nullptr);
    if (st.parser) {
        XML_SetUserData(st.parser, &st);
        XML_SetElementHandler(st.parser, on_start, on_end);
        XML_SetCharacterDataHandler(st.parser, on_text);
        XML_SetDoctypeDeclHandler(st.parser, on_doctype, nullptr);
        XML_SetEntityDeclHandler(st.parser, on_entity_decl);
        XML_SetExternalEntityRefHandler(st.parser, on_external_entity);
        XML_SetParamEntityParsing(st.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    // XML allows a single root element, so the wrapper lets plain text and several tags side by
    // side be read. It adds no line feed, which keeps error lines equal to those of the caller's
    // text, and its end tag makes on_end flush the last run.
    st.text = "<foo>";
    st.text += text ? text : "";
    st.text += "</foo>";
    st.href.clear();
    st.linktext.clear();
    st.pending.clear();
    st.title.clear();
    // A parse that stopped midway leaves tags open, and without this reset they would style the
    // next text.
    st.bold = st.italic = st.underline = st.anchors = st.links = 0;
    st.current = nullptr;
    st.open = Open::none;
    st.depth = 0;
    st.stopped = false;
    st.error.clear();
    st.errline = 0;
    st.fonts.assign(1, FontEntry{st.fontname ? st.fontname : gensym(""), st.fontsize, st.fontcolor});
    // The table is borrowed and is read during the parse, so it must live until layout_parse
    // returns.
    st.elements = elements;
    if (st.view) {
        // The view is scrolled back to the top, so new text is not shown from the old text's
        // position.
        if (juce::Viewport *v = st.view->getViewport())
            v->setViewPosition(0, 0);
        st.view->getLayout()->clear();
    }
}

long layout_parse(Layout *x)
{
    State &st = *x->st;
    if (!st.parser) {
        st.error = "out of memory";
        return 0;
    }
    // XML_Parse takes the length as an int.
    if (st.text.size() > size_t(INT_MAX)) {
        st.error = "text too long";
        return 0;
    }
    // A DOCTYPE can only come after the wrapper's start tag, where the XML
    // reader takes it for a plain syntax error: it is named for what it is.
    const size_t doctype = st.text.find("<!DOCTYPE");
    // This is a plain search, so the word is refused inside a comment or a CDATA section as well.
    if (doctype != std::string::npos) {
        st.error = "DOCTYPE not allowed";
        st.errline = 1 + long(std::count(st.text.begin(), st.text.begin() + long(doctype), '\n'));
        return 0;
    }
    long ok = 0;
    {
        // One layout at the end instead of one per run.
        std::unique_ptr<HypertextComponent::BatchUpdate> batch;
        if (HypertextComponent *h = hypertext(st))
            batch = std::make_unique<HypertextComponent::BatchUpdate>(*h);
        // The whole text goes in as one final block, so an unclosed tag is reported here. Runs
        // appended before an error stay in the view.
        ok = XML_Parse(st.parser, st.text.data(), int(st.text.size()), 1) == XML_STATUS_OK ? 1 : 0;
    }
    // When a handler stopped the parse, its own reason and line are kept in place of expat's
    // message about an aborted parse.
    if (!ok && !st.stopped) {
        st.error = XML_ErrorString(XML_GetErrorCode(st.parser));
        st.errline = long(XML_GetCurrentLineNumber(st.parser));
    }
    if (ok) {
        st.error.clear();
        st.errline = 0;
    }
    return ok;
}

void *layout_parse_method(Layout *x)
{
    // The result travels as a pointer because object_method returns one; layout_run turns it back
    // into a number.
    return reinterpret_cast<void *>(static_cast<intptr_t>(layout_parse(x)));
}

} // namespace

extern "C" {

markup_element *element_new(symbol *tag, symbol *format, long isLink, long bold, long italic, long underline,
                            _jrgba *colour)
{
    auto *e = static_cast<markup_element *>(sysmem_newptrclear(sizeof(markup_element)));
    if (!e)
        return nullptr;
    e->tag = tag;
    e->format = format;
    e->islink = isLink;
    e->bold = bold;
    e->underline = underline;
    e->italic = italic;
    if (colour)
        e->colour = *colour;
    // The memory comes cleared, so a null colour leaves all zeros and the element counts as having
    // no colour. A caller that passes all zeros gets the same.
    e->hascolour = !zero(e->colour);
    return e;
}

void layout_hexcolorstring2jrgba(const char *text, _jrgba *colour)
{
    // Opaque black is stored before any check, so every early return leaves a usable colour. The
    // leading "#" is optional, but exactly six digits must follow.
    if (!colour)
        return;
    *colour = {0, 0, 0, 1};
    if (!text)
        return;
    if (*text == '#')
        text++;
    if (std::strlen(text) != 6)
        return;
    int v[6];
    for (int i = 0; i < 6; i++) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            v[i] = c - '0';
        else if (c >= 'a' && c <= 'f')
            v[i] = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v[i] = c - 'A' + 10;
        else
            return; // any other character: black, like any other bad string
    }
    // Each pair of digits is one channel from 0 to 255, scaled to 0 to 1: "FF8000" gives red 1,
    // green 128 / 255, about 0.502, and blue 0. Alpha stays 1.
    colour->red = (v[0] * 16 + v[1]) / 255.0;
    colour->green = (v[2] * 16 + v[3]) / 255.0;
    colour->blue = (v[4] * 16 + v[5]) / 255.0;
}

// Replaces the three characters that would be read as mark-up, so "a<b" becomes "a&#0060;b";
// quotes pass unchanged. The caller owns the copy, which comes from sysmem_newptr. On -1 and -4
// out is not written.
kiv_err markup_escapedtext_util(const char *text, char **out)
{
    if (!text || !out)
        return -1;
    std::string s;
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '&': s += "&#0038;"; break;
        case '<': s += "&#0060;"; break;
        case '>': s += "&#0062;"; break;
        default: s += *p;
        }
    }
    char *copy = static_cast<char *>(sysmem_newptr(long(s.size() + 1)));
    if (!copy)
        return -4;
    std::memcpy(copy, s.c_str(), s.size() + 1);
    *out = copy;
    return 0;
}

long layout_initclass(void)
{
    // Makes repeated calls harmless. s_layout is set only at the end, so a call that failed can be
    // tried again.
    if (s_layout)
        return 0;
    kivclass *c = class_new("layout", kiv::as_method(layout_new), kiv::as_method(layout_free), sizeof(Layout),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    class_addmethod(c, kiv::as_method(layout_setcomponent), "setcomponent", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_setjustification), "setjustification", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_setinitialfont), "setinitialfont", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_setlinkstyle), "setlinkstyle", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_setbgcolor), "setbgcolor", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_initparsing), "initparsing", A_CANT, 0);
    class_addmethod(c, kiv::as_method(layout_parse_method), "parse", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_layout = c;
    return 0;
}

void layout_geterror(object *x, long *line, const char **text)
{
    auto *l = reinterpret_cast<Layout *>(x);
    const bool ok = l && s_layout && object_class(x) == s_layout && l->st;
    if (line)
        *line = ok ? l->st->errline : 0;
    // The text belongs to the State and is valid only until the next initparsing or parse, or
    // until the object is freed.
    if (text)
        *text = ok ? l->st->error.c_str() : "";
}

} // extern "C"

namespace kiv::docs {

long layout_run(MarkupComponent *view, const char *text, _hashtab *elements, const LayoutStyle &style,
                long *errline, std::string *errtext)
{
    // Registers the class on first use. On this return and the next, errline and errtext are not
    // written.
    if (layout_initclass() != 0)
        return 0;
    auto *x = static_cast<object *>(object_new(gensym("nobox"), gensym("layout")));
    if (!x)
        return 0;
    // The methods take pointers to colours they could change, so they get local copies instead of
    // the caller's constant style.
    _jrgba text_colour = style.textcolor, link_colour = style.linkcolor;
    object_method(x, gensym("setcomponent"), view);
    object_method(x, gensym("setjustification"), reinterpret_cast<void *>(intptr_t(style.justification)));
    object_method(x, gensym("setinitialfont"), style.fontname, reinterpret_cast<void *>(intptr_t(style.fontsize)),
                  &text_colour);
    object_method(x, gensym("setlinkstyle"), reinterpret_cast<void *>(intptr_t(style.linkbold)),
                  reinterpret_cast<void *>(intptr_t(style.linkunderline)), &link_colour);
    if (style.bgcolor) {
        _jrgba bg = *style.bgcolor;
        object_method(x, gensym("setbgcolor"), &bg);
    }
    object_method(x, gensym("initparsing"), const_cast<char *>(text ? text : ""), elements);
    const long ok = long(reinterpret_cast<intptr_t>(object_method(x, gensym("parse"))));
    long line = 0;
    const char *why = "";
    layout_geterror(x, &line, &why);
    if (errline)
        *errline = line;
    // Copied into the caller's string before object_free, which deletes the State that holds the
    // characters.
    if (errtext)
        *errtext = why;
    object_free(x);
    return ok;
}

} // namespace kiv::docs
