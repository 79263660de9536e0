// The XML tree's text: parsing with expat, writing documents and nodes,
// printing to the console, entities and atom text.
#include "data/xmltree.h"
#include "data/xmltree_internal.h"
#include "data/atomicfile.h"
#include "data/fileio_internal.h"

#include "data/charset.h"
#include "kernel/atom.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <expat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kivxml;

namespace {

// Name buffers of the path layer and the dialogs.
constexpr long kPathSize = 2048;
// The quoted source line of a parse error holds at most this many bytes.
constexpr long kErrorLineMax = 254;
// The file type of written documents, 'TEXT'.
constexpr uint32_t kTypeText = 0x54455854;

/* ------------------------------------------------------------- parsing */

struct Parse {
    // The place in the tree is kept in the document itself (its current and depth fields); this
    // struct adds what lasts for a single parse.
    _xmltree_document *doc;
    // Character data arrives in pieces; they are joined here and handed to
    // the tree at the next event, so a long text is copied once.
    std::string pending;
    // Kept here because on_start needs the handle to stop the parse.
    XML_Parser parser = nullptr;
    // The deepest nesting allowed (0: any), and whether an element opened
    // deeper than that and stopped the parse.
    long maxdepth = 0;
    bool too_deep = false;
};

// The node that new children go under. A null current stands for the document node, so the
// handlers need no case of their own for the top level.
_xmltree_node *current(Parse &p)
{
    return p.doc->current ? p.doc->current : &p.doc->node;
}

// Hands the joined character data to the tree. The handlers that add a node or close one call it
// first, while current is still the node the text belongs to; called later, the text would land
// after the new node or in the wrong parent.
void flush_text(Parse &p)
{
    if (p.pending.empty())
        return;
    _xmltree_node *at = current(p);
    _xmltree_charnode *target = nullptr;
    // Inside a CDATA section the section's node is itself current, so the data goes straight into
    // it and no text child is made.
    if (at->type == syms().cdata) {
        target = reinterpret_cast<_xmltree_charnode *>(at);
    } else if (at->lastchild && at->lastchild->type == syms().text) {
        // A text node that is already the last child is extended, so two text nodes never end up
        // side by side here.
        target = reinterpret_cast<_xmltree_charnode *>(at->lastchild);
    } else if ((target = xmltree_document_createtextnode(p.doc, nullptr))) {
        // Until the append succeeds the new node belongs to this function, so a refused one has to
        // be freed here.
        if (xmltree_node_appendchild(at, &target->node) != 0) {
            object_free(target);
            target = nullptr;
        }
    }
    if (target)
        xmltree_charnode_appenddata(target, p.pending.c_str());
    // Cleared even when no node could be made: that text is dropped, and must not turn up in front
    // of the text of a later place.
    p.pending.clear();
}

// Puts n under the current node and goes down into it. Takes ownership of n in either case: the
// tree holds it afterwards, or it is freed. The append comes first because it sets the parent
// field, which leave climbs by.
void enter(Parse &p, _xmltree_node *n)
{
    if (xmltree_node_appendchild(current(p), n) != 0) {
        object_free(n);
        return;
    }
    p.doc->current = n;
    ++p.doc->depth;
}

// The counterpart of enter: one level up through the parent field, and to the document node when
// there is no parent.
void leave(Parse &p)
{
    --p.doc->depth;
    _xmltree_node *at = current(p);
    p.doc->current = at->parent ? at->parent : &p.doc->node;
}

void XMLCALL on_declaration(void *data, const XML_Char *, const XML_Char *encoding, int)
{
    auto &p = *static_cast<Parse *>(data);
    // A declaration without an encoding passes a null symbol, which clears the header and sets
    // "utf-8". The symbol matters for writing; during the parse expat has already turned the text
    // into UTF-8 for the handlers.
    xmltree_document_createheader(p.doc, encoding ? gensym(encoding) : nullptr);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attrs)
{
    auto &p = *static_cast<Parse *>(data);
    // Depth counts the elements already open. With maxdepth 2, in "<a><b><c>" a arrives at depth 0
    // and b at depth 1, and both are made; c arrives at depth 2 and stops the parse.
    if (p.maxdepth > 0 && p.doc->depth >= p.maxdepth) {
        // Stopped here, before the element is made: no node of the tree is
        // ever deeper than the limit.
        p.too_deep = true;
        // XML_FALSE makes the stop final rather than a pause. XML_Parse then answers with an error
        // status, and too_deep is how parse_text tells this stop from a syntax error.
        XML_StopParser(p.parser, XML_FALSE);
        return;
    }
    // The text before the tag has to become a child ahead of the new element.
    flush_text(p);
    _xmltree_node *el = xmltree_document_createelement(p.doc, gensym(name));
    if (!el)
        return;
    // expat passes names and values in turn, closed by a null pointer: for a="1" b="2" the array
    // is a, 1, b, 2, null, hence the step of two.
    for (const XML_Char **a = attrs; a && a[0] && a[1]; a += 2) {
        _xmltree_attribute *attr = xmltree_document_createattribute(p.doc, gensym(a[0]));
        if (!attr)
            continue;
        // The strings of attrs are valid only during this callback; the setter takes a copy.
        xmltree_node_setnodevalasstring(&attr->node, a[1]);
        attr->specified = 1;
        // When the element refuses the attribute it still belongs to this function and is freed
        // here.
        if (xmltree_element_setattributenode(el, attr) != KIV_ERR_NONE)
            object_free(attr);
    }
    // The element goes into the tree with its attributes already set, and becomes the parent of
    // what follows.
    enter(p, el);
}

void XMLCALL on_end(void *data, const XML_Char *)
{
    auto &p = *static_cast<Parse *>(data);
    // expat still reports the end of an empty element whose start stopped
    // the parse; that element was never entered.
    if (p.too_deep)
        return;
    // The closing element is still current here, so the last text becomes its child and not its
    // sibling.
    flush_text(p);
    leave(p);
}

void XMLCALL on_text(void *data, const XML_Char *s, int len)
{
    auto &p = *static_cast<Parse *>(data);
    // The piece from expat has no closing zero, so only its length says where it ends.
    if (len > 0)
        p.pending.append(s, static_cast<size_t>(len));
}

void XMLCALL on_comment(void *data, const XML_Char *text)
{
    auto &p = *static_cast<Parse *>(data);
    // Keeps the text before the comment ahead of it among the children. The comment itself never
    // becomes current, so no leave follows it.
    flush_text(p);
    _xmltree_charnode *c = xmltree_document_createcomment(p.doc, text);
    if (c && xmltree_node_appendchild(current(p), &c->node) != 0)
        object_free(c);
}

void XMLCALL on_cdata_start(void *data)
{
    auto &p = *static_cast<Parse *>(data);
    flush_text(p);
    // The section is entered like an element, which makes flush_text fill its node. The node is
    // made at the start of the section, so an empty section is kept too.
    if (_xmltree_charnode *c = xmltree_document_createcdatasection(p.doc, nullptr))
        enter(p, &c->node);
}

void XMLCALL on_cdata_end(void *data)
{
    auto &p = *static_cast<Parse *>(data);
    flush_text(p);
    // When no node could be made for the section, current is still the enclosing element. Leaving
    // without this test would climb out of that element too early; its text has then gone into an
    // ordinary text node.
    if (current(p)->type == syms().cdata)
        leave(p);
}

void XMLCALL on_instruction(void *data, const XML_Char *target, const XML_Char *text)
{
    // An instruction makes no node, so the text on both sides of it ends up
    // in one text node: it stays pending rather than being handed over here,
    // where each instruction would copy the whole text node again (the
    // square of its length for text strewn with instructions).
    auto &p = *static_cast<Parse *>(data);
    // The document holds one instruction, so the last one read is the one document_text writes.
    xmltree_document_createprocessinginstruction(p.doc, gensym(target ? target : ""),
                                                 gensym(text ? text : ""));
}

// Entity references the document type declares reach the default handler
// and are dropped there rather than expanded.
void XMLCALL on_default(void *, const XML_Char *, int) {}
// The document type makes no node and is stored nowhere, so it is not written back.
void XMLCALL on_doctype_start(void *, const XML_Char *, const XML_Char *, const XML_Char *, int) {}
void XMLCALL on_doctype_end(void *) {}

// Posts two messages: the reason with its byte offset, then the line number with the source from
// the error onwards. It has to run before the parser is freed, since the parser holds both the
// position and the error code.
void post_parse_error(_xmltree_document *d, XML_Parser parser, const char *text, long length,
                      const char *pathname)
{
    const long offset = static_cast<long>(XML_GetCurrentByteIndex(parser));
    const char *why = XML_ErrorString(XML_GetErrorCode(parser));
    object *x = reinterpret_cast<object *>(d);
    if (pathname)
        object_error(x, "xmltree_document: error reading file %s at byte offset %ld / %s",
                     pathname, offset, why ? why : "");
    else
        object_error(x, "xmltree_document: error reading buffer at byte offset %ld / %s", offset,
                     why ? why : "");
    // Brings the offset into 0 .. length before it is used as an index; expat answers -1 when it
    // has no position.
    const long at = offset < 0 ? 0 : (offset > length ? length : offset);
    long line = 1;
    for (long i = 0; i < at; ++i)
        line += text[i] == '\n';
    std::string quoted;
    // The quotation starts at the error, not at the beginning of its line, and ends at the line's
    // end, at a zero byte or after kErrorLineMax bytes.
    for (long i = at; i < length && static_cast<long>(quoted.size()) < kErrorLineMax; ++i) {
        const char c = text[i];
        if (c == 0 || c == '\n' || c == '\r')
            break;
        quoted.push_back(c);
    }
    object_error(x, "line (%ld): %s", line, quoted.c_str());
}

/* ------------------------------------------------------------- writing */

void append_escaped(std::string &out, const char *s, size_t n)
{
    // Serves element text and, through append_attribute_escaped, attribute values. Escaping '>'
    // keeps "]]>" out of plain text, where XML forbids it; an apostrophe can stay because values
    // are written between double quotes. "a<b&c" becomes "a&lt;b&amp;c".
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(s[i]);
        }
    }
}

// A reader normalises a tab or a line break inside an attribute value to a
// blank; as character references they read back as themselves, so the
// value survives writing, reading and writing again.
void append_attribute_escaped(std::string &out, const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: append_escaped(out, s + i, 1);
        }
    }
}

// Depth past which lines are indented no further: a document nested
// deeper than anyone reads it would otherwise cost the square of its
// depth in tabs.
constexpr long kIndentMax = 64;

// The depth must not be negative, since the cast would turn it into a huge count;
// xmltree_node_write raises a negative depth to 0 for this reason.
size_t indent_of(long depth)
{
    return static_cast<size_t>(depth < kIndentMax ? depth : kIndentMax);
}

// The four white-space characters of XML, compared directly so that neither the locale nor the
// bytes of a UTF-8 character play a part.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Lays text out anew: each line gets the indentation of the depth, blanks around it are dropped
// and empty lines vanish. At depth 1 the data "\n  a b \n\n c" becomes "\ta b\n\tc\n". Text of
// white space alone writes nothing.
void write_text(std::string &out, const _xmltree_charnode *t, long depth)
{
    // Empty data is a null pointer with length 0; the empty string keeps the pointer arithmetic
    // valid.
    const char *s = t->data ? t->data : "";
    const char *end = s + t->length;
    while (s < end && is_space(*s))
        ++s;
    while (s < end) {
        const char *line_end = s;
        while (line_end < end && *line_end != '\n' && *line_end != '\r')
            ++line_end;
        // At this point s is on a character that is not white space, so trimming stops after it at
        // the latest and the line is never empty.
        const char *trimmed = line_end;
        while (trimmed > s && (trimmed[-1] == ' ' || trimmed[-1] == '\t'))
            --trimmed;
        out.append(indent_of(depth), '\t');
        append_escaped(out, s, static_cast<size_t>(trimmed - s));
        out.push_back('\n');
        s = line_end;
        // Skips the line break together with blank lines and the indentation of the next line.
        while (s < end && is_space(*s))
            ++s;
    }
}

// A CDATA section cannot hold "]]>": such data is written as several
// sections split between "]]" and ">", which read back as the same text.
void write_cdata(std::string &out, const _xmltree_charnode *t, long depth)
{
    out.append(indent_of(depth), '\t');
    out += "<![CDATA[";
    const std::string_view data(t->data ? t->data : "", static_cast<size_t>(t->length));
    size_t from = 0;
    // Each pass writes up to and including "]]" and goes on at the ">". For "a]]>b" at is 1, "a]]"
    // is written, from becomes 3, and the result is "<![CDATA[a]]]]><![CDATA[>b]]>".
    for (size_t at; (at = data.find("]]>", from)) != std::string_view::npos; from = at + 2) {
        out.append(data.substr(from, at + 2 - from));
        out += "]]><![CDATA[";
    }
    out.append(data.substr(from));
    out += "]]>\n";
}

// A comment cannot hold "--" nor end in "-": a blank goes between.
void write_comment(std::string &out, const _xmltree_charnode *t, long depth)
{
    out.append(indent_of(depth), '\t');
    out += "<!--";
    // Remembers the last character of the data, not an inserted blank, so a run of hyphens is
    // parted throughout: "a--b-" is written as "<!--a- -b- -->".
    char last = 0;
    for (long i = 0; i < t->length; ++i) {
        const char c = t->data[i];
        if (c == '-' && last == '-')
            out.push_back(' ');
        out.push_back(c);
        last = c;
    }
    if (last == '-')
        out.push_back(' ');
    out += "-->\n";
}

void write_start_tag(std::string &out, _xmltree_node *x, long depth)
{
    out.append(indent_of(depth), '\t');
    out.push_back('<');
    out += x->name->name;
    for_each_attribute(x, [&](_xmltree_node *a) {
        out.push_back(' ');
        out += a->name->name;
        out += "=\"";
        // A value held as atoms is turned into text here, so both kinds of value are written
        // alike.
        const std::string v = value_text(a);
        append_attribute_escaped(out, v.data(), v.size());
        out.push_back('"');
    });
    // An element without children is closed at once. The enter function in node_text makes the
    // same test before it asks for an end tag; the two must agree, or tags would be left open or
    // closed twice.
    out += xmltree_node_haschildnodes(x) ? ">\n" : " />\n";
}

void node_text(std::string &out, _xmltree_node *x, long depth)
{
    const Syms &k = syms();
    // Uses the loop of walk instead of recursion, so a deeply nested tree does not use up the call
    // stack.
    walk(
        x, depth,
        [&](_xmltree_node *n, long d) {
            // The cast holds only for the character-data types; c is used just in the branches
            // that have checked the type.
            auto *c = reinterpret_cast<_xmltree_charnode *>(n);
            if (n->type == k.text)
                write_text(out, c, d);
            else if (n->type == k.cdata)
                write_cdata(out, c, d);
            else if (n->type == k.comment)
                write_comment(out, c, d);
            else if (n->type == k.element)
                write_start_tag(out, n, d);
            // True leads to the children and later to the end tag below, so only an element with
            // children gets one.
            return n->type == k.element && xmltree_node_haschildnodes(n);
        },
        [&](_xmltree_node *n, long d) {
            out.append(indent_of(d), '\t');
            out += "</";
            out += n->name->name;
            out += ">\n";
        });
}

// Builds the text in the order a file needs: declaration, processing instruction, then the top
// nodes at depth 0. The result is UTF-8 even when the declaration names another encoding;
// xmltree_document_write converts it afterwards.
std::string document_text(_xmltree_document *d)
{
    std::string out;
    if (d->header) {
        char *header = nullptr;
        if (xmltree_document_gen_header(d, &header) == KIV_ERR_NONE && header)
            out += header;
        sysmem_freeptr(header);
    }
    if (d->pi) {
        out += "<?";
        out += d->pitarget->name;
        out.push_back(' ');
        out += d->pidata->name;
        out += "?>\n\n";
    }
    for_each_child(&d->node, [&](_xmltree_node *c) { node_text(out, c, 0); });
    return out;
}

void format_float(std::string &out, double f)
{
    // Large enough for any double: "%f" of the greatest one gives 309 digits before the point and
    // 6 after it.
    char buf[512];
    snprintf_zero(buf, sizeof buf, "%f", f);
    size_t n = std::strlen(buf);
    // Zeros are cut only when there is a point, where the loop stops at the latest: "100.000000"
    // becomes "100." and "0.500000" becomes "0.5". Infinity and NaN have no point and stay as they
    // are.
    if (std::strchr(buf, '.')) {
        while (n > 0 && buf[n - 1] == '0')
            --n;
    }
    out.append(buf, n);
}

void append_atom(std::string &out, const atom *a)
{
    // Ample for a 64-bit integer with its sign, a dollar and a blank.
    char buf[64];
    switch (a->type) {
    case A_LONG:
        snprintf_zero(buf, sizeof buf, "%lld ", static_cast<long long>(a->value.integer));
        out += buf;
        break;
    case A_FLOAT:
        format_float(out, a->value.real);
        out.push_back(' ');
        break;
    case A_SYM:
        if (a->value.sym)
            out += a->value.sym->name;
        out.push_back(' ');
        break;
    case A_OBJ: {
        auto *o = static_cast<object *>(a->value.obj);
        // The class name is read only when the magic number marks a kernel object; a null or other
        // pointer is written as "pointer".
        if (o && o->magic == OB_MAGIC)
            out += object_classname(o)->name;
        else
            out += "pointer";
        out.push_back(' ');
        break;
    }
    case A_COMMA:
        if (!out.empty())
            out.pop_back();
        out += ", ";
        break;
    case A_DOLLAR:
        snprintf_zero(buf, sizeof buf, "$%lld ", static_cast<long long>(a->value.integer));
        out += buf;
        break;
    case A_DOLLSYM:
        out.push_back('$');
        if (a->value.sym)
            out += a->value.sym->name;
        break;
    default:
        break;
    }
}

// Copies at most size-1 bytes, never cutting a UTF-8 character in two.
void copy_cut(char *out, long size, const std::string &s)
{
    if (!out || size <= 0)
        return;
    size_t n = s.size();
    // The byte at n is the first one left out. If it continues a character, that character began
    // earlier, and n goes back to its start: with size 4 and "ab" followed by a two-byte
    // character, n is 3, then 2, and "ab" remains.
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

} // namespace

namespace kivxml {

void atoms_text(std::string &out, long ac, const atom *av)
{
    for (long i = 0; i < ac && av; ++i)
        append_atom(out, av + i);
    // The last atom has usually left its separating blank behind; one blank is taken off, so
    // further blanks of a symbol's own text stay.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
}

} // namespace kivxml

namespace {

// The parse of xmltree_document_parse and xmltree_document_parse_bounded:
// maxdepth 0 for no limit; expand: internal entities in text are expanded
// by expat rather than dropped.
long parse_text(_xmltree_document *d, const char *text, long length, const char *pathname,
                long maxdepth, bool expand)
{
    // A null text is accepted only with length 0, which is then parsed as an empty text.
    if (!d || (!text && length > 0) || length < 0)
        return -1;
    // Parsing starts at the document node and adds to the children already there; a caller who
    // wants a fresh tree removes them first, as xmltree_document_read does.
    d->current = &d->node;
    d->depth = 0;
    // With no encoding given, expat goes by the byte order mark or the declaration of the text,
    // and by UTF-8 when there is neither.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        object_error(reinterpret_cast<object *>(d),
                     "xmltree_document: could not allocate memory for parser");
        return -4;
    }
    Parse p{d, {}};
    p.parser = parser;
    p.maxdepth = maxdepth;
    // This pointer is the data argument of the handlers. They run only inside XML_Parse, so the
    // local struct outlives their use of it.
    XML_SetUserData(parser, &p);
    XML_SetXmlDeclHandler(parser, on_declaration);
    XML_SetElementHandler(parser, on_start, on_end);
    // The plain default handler keeps expat from expanding entity
    // references in text; the expanding one does not. External entities
    // are never read either way: no external entity handler is set and
    // parameter entities are not parsed.
    if (expand)
        XML_SetDefaultHandlerExpand(parser, on_default);
    else
        XML_SetDefaultHandler(parser, on_default);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetCommentHandler(parser, on_comment);
    XML_SetDoctypeDeclHandler(parser, on_doctype_start, on_doctype_end);
    XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
    XML_SetProcessingInstructionHandler(parser, on_instruction);

    // expat takes an int length: longer text goes in pieces.
    long result = 0;
    long done = 0;
    // Runs at least once, so that an empty text too reaches expat, which reports it as an error
    // for want of an element.
    do {
        const long piece = length - done > INT_MAX ? INT_MAX : length - done;
        // Tells expat that the text ends here; without it an element left open would not be
        // noticed. For INT_MAX + 5 bytes the first piece is not the last, and the second, of 5
        // bytes, is.
        const bool last = done + piece == length;
        if (XML_Parse(parser, text ? text + done : "", static_cast<int>(piece), last) ==
            XML_STATUS_ERROR) {
            // Text that arrived before the error is still pending and current still points at its
            // place, so it joins the nodes that stay.
            flush_text(p);
            if (p.too_deep) {
                result = -2;
                break;
            }
            // The whole text is passed, not the piece, because expat counts its byte index from
            // the start of the parse.
            post_parse_error(d, parser, text ? text : "", length, pathname);
            result = -1;
            break;
        }
        done += piece;
    } while (done < length);
    if (result == 0)
        flush_text(p);
    // Leaves no pointer in the document to a node that could be freed later.
    d->current = nullptr;
    d->depth = 0;
    XML_ParserFree(parser);
    return result;
}

} // namespace

extern "C" {

/* ------------------------------------------------------------- parsing */

long xmltree_document_parse(_xmltree_document *d, const char *text, long length,
                            const char *pathname)
{
    return parse_text(d, text, length, pathname, 0, false);
}

long xmltree_document_parse_bounded(_xmltree_document *d, const char *text, long length,
                                    const char *pathname, long maxdepth)
{
    // For parse_text 0 means no limit, so a limit of 0 has to be turned away before it gets there.
    if (maxdepth < 1)
        return -1;
    return parse_text(d, text, length, pathname, maxdepth, true);
}

long xmltree_document_read_frombuffer(_xmltree_document *d, const char *text, long length)
{
    // The null pathname makes an error message speak of a buffer instead of a file.
    return xmltree_document_parse(d, text, length, nullptr);
}

long xmltree_document_read(_xmltree_document *d, symbol *, long ac, atom *av)
{
    if (!d)
        return -1;
    char name[kPathSize] = "";
    short path = 0;
    uint32_t type = 0;
    if (ac > 0 && av && av[0].type == A_SYM && av[0].value.sym) {
        // Works on a copy, since the lookup receives a writable buffer and a symbol's text is
        // shared by all its users.
        strncpy_zero(name, av[0].value.sym->name, sizeof name);
        if (g_kiv_hooks.locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            return -1;
    } else if (g_kiv_hooks.open_dialog(name, &path, &type, nullptr, 0) != 0) {
        return -1;
    }
    char system_path[kPathSize];
    if (g_kiv_hooks.path_toabsolutesystempath(path, name, system_path) != 0)
        return -1;
    // The file is read completely before the document is touched: if the read fails, its name,
    // children and header stay as they were. A parse error comes later, when the old children are
    // already gone.
    std::vector<char> bytes;
    const long err = kiv::data::read_file(system_path, bytes);
    if (err == ENOMEM)
        object_error(reinterpret_cast<object *>(d),
                     "xmltree_document: could not allocate buffer for reading file");
    else
        kiv::data::post_refused_file(name, err);
    if (err != 0)
        return -1;
    d->filename = gensym(name);
    d->path = path;
    xmltree_node_removeallchildren(&d->node);
    // The document now stands for this file: no declaration or instruction
    // of an earlier one is written back unless the file has its own.
    xmltree_document_createheader(d, nullptr);
    // Clearing the flag is enough: document_text looks at the target and data only when it is set.
    d->pi = 0;
    return xmltree_document_parse(d, bytes.data(), static_cast<long>(bytes.size()), name);
}

/* ------------------------------------------------------------- writing */

kiv_err xmltree_document_gen_header(_xmltree_document *d, char **text)
{
    if (!d || !text)
        return KIV_ERR_GENERIC;
    char buf[512];
    // Writes a declaration whether or not the document's header flag is set; document_text checks
    // the flag before it calls. The caller owns the new text.
    snprintf_zero(buf, sizeof buf, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\"?>\n\n",
                  d->encoding ? d->encoding->name : "utf-8");
    *text = newstr(buf);
    return *text ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEM;
}

char *xmltree_document_totext(_xmltree_document *d, long *length)
{
    if (!d)
        return nullptr;
    const std::string s = document_text(d);
    // One byte more than the text for the closing zero, which the length handed back does not
    // count.
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<long>(s.size() + 1)));
    if (!out)
        return nullptr;
    std::memcpy(out, s.c_str(), s.size() + 1);
    if (length)
        *length = static_cast<long>(s.size());
    return out;
}

long xmltree_document_write(_xmltree_document *d, symbol *, long ac, atom *av)
{
    if (!d)
        return -1;
    // The name the save dialog starts with; a symbol argument replaces it.
    char name[kPathSize] = "untitled.xml";
    short path = 0;
    if (ac > 0 && av && av[0].type == A_SYM && av[0].value.sym) {
        strncpy_zero(name, av[0].value.sym->name, sizeof name);
        path = g_kiv_hooks.path_getdefault();
    } else {
        uint32_t type = kTypeText;
        const uint32_t types[] = {kTypeText};
        if (g_kiv_hooks.saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return -1;
    }
    object *x = reinterpret_cast<object *>(d);
    char system_path[kPathSize];
    if (g_kiv_hooks.path_toabsolutesystempath(path, name, system_path) != 0) {
        object_error(x, "xmltree_document_write: could not open file %s", name);
        return -1;
    }
    d->filename = gensym(name);
    d->path = path;
    // The whole text is built and converted in memory first, so a failed conversion ends before
    // the file on disk is touched.
    const std::string text = document_text(d);
    long result = 0;
    char *converted = nullptr;
    long converted_length = 0;
    const char *bytes = text.data();
    size_t n = text.size();
    // The text is UTF-8 already, so that encoding needs no converter. Symbols are unique, which
    // lets the pointers be compared.
    if (d->encoding && d->encoding != syms().utf8 && !text.empty()) {
        d->converter = reinterpret_cast<object *>(charset_converter_new(syms().utf8, d->encoding));
        if (!d->converter ||
            charset_converter_convert(reinterpret_cast<charset_converter *>(d->converter),
                                      text.data(), static_cast<long>(text.size()), &converted,
                                      &converted_length) != KIV_ERR_NONE)
            result = -1;
        bytes = converted;
        n = static_cast<size_t>(converted_length);
        if (d->converter) {
            // The converter is dropped as soon as the text is converted. Were it left in the
            // document, xmltree_node_encode_and_write would go on converting with it.
            object_free(d->converter);
            d->converter = nullptr;
        }
    }
    if (result == 0 && kiv::data::replace_file(system_path, bytes ? bytes : "", n) != 0) {
        object_error(x, "xmltree_document_write: could not open file %s", name);
        result = -1;
    }
    // Freed only after the file is written, since bytes may point into this block.
    sysmem_freeptr(converted);
    return result;
}

kiv_err xmltree_document_decode(_xmltree_document *d, const char *text, char **converted)
{
    if (!converted)
        return KIV_ERR_GENERIC;
    *converted = nullptr;
    // Success with a null result tells the caller to use the text as it is.
    if (!d || !d->converter || !text)
        return KIV_ERR_NONE;
    char *out = nullptr;
    long n = 0;
    kiv_err err = charset_converter_convert(reinterpret_cast<charset_converter *>(d->converter),
                                            text, static_cast<long>(std::strlen(text)), &out, &n);
    if (err != KIV_ERR_NONE)
        return err;
    // The converter answers bytes and a count; they are copied into a block one byte longer so
    // that the caller gets a zero-terminated text.
    auto *z = static_cast<char *>(sysmem_newptr(n + 1));
    if (!z) {
        sysmem_freeptr(out);
        return KIV_ERR_OUT_OF_MEM;
    }
    std::memcpy(z, out, static_cast<size_t>(n));
    z[n] = 0;
    sysmem_freeptr(out);
    *converted = z;
    return KIV_ERR_NONE;
}

long xmltree_node_encode_and_write(_xmltree_node *x, void *file, long *length, const char *text)
{
    if (!file || !length || !text)
        return -1;
    // The converter is looked up through the owner document, so a node without one is written as
    // UTF-8.
    _xmltree_document *d = document_of(x);
    const char *bytes = text;
    char *converted = nullptr;
    long n = *length;
    if (d && d->converter) {
        kiv_err err = charset_converter_convert(reinterpret_cast<charset_converter *>(d->converter),
                                                text, *length, &converted, &n);
        // Nothing has been written at this point, and *length still holds the caller's count.
        if (err != KIV_ERR_NONE)
            return err;
        bytes = converted;
    }
    // Holds the bytes to write and afterwards the bytes written. After a conversion these differ
    // from the text's length: an e with an acute accent is two bytes in UTF-8 and one in
    // iso-8859-1.
    int64_t count = n;
    const long err = n > 0 ? g_kiv_hooks.sysfile_write(file, &count, bytes) : 0;
    *length = n > 0 ? static_cast<long>(count) : 0;
    sysmem_freeptr(converted);
    return err;
}

long xmltree_node_write(_xmltree_node *x, void *file, long depth)
{
    if (!x || !file)
        return -1;
    std::string out;
    // The subtree is laid out in memory and goes to the file in a single write.
    node_text(out, x, depth < 0 ? 0 : depth);
    long n = static_cast<long>(out.size());
    return xmltree_node_encode_and_write(x, file, &n, out.c_str());
}

/* ------------------------------------------------------------ printing */

void xmltree_node_print(_xmltree_node *x, long depth)
{
    if (!x)
        return;
    const Syms &k = syms();
    // Four blanks a level, but never more than a line shows: a deeper
    // indentation would only be cut off, and building it would cost the
    // square of a deep tree's depth.
    auto indent = [](long d) {
        constexpr long kMax = XMLTREE_PRINTLINE_SIZE - 1;
        // With kMax 1023 the limit falls at depth 255: depth 254 gives 1016 blanks, and from 255
        // on it is 1023.
        return std::string(static_cast<size_t>(d < kMax / 4 ? d * 4 : kMax), ' ');
    };
    auto post_line = [](const std::string &line) {
        char buf[XMLTREE_PRINTLINE_SIZE];
        copy_cut(buf, sizeof buf, line);
        // The line goes through "%s" so that a percent sign in the document is not taken for a
        // format.
        post("%s", buf);
    };
    walk(
        x, depth < 0 ? 0 : depth,
        [&](_xmltree_node *n, long d) {
            // Character data gets no line; false also keeps walk from calling the leave function
            // for it.
            if (is_charnode(n))
                return false;
            std::string line = indent(d) + "<" + n->name->name;
            for_each_attribute(n, [&](_xmltree_node *a) {
                char value[XMLTREE_PRINTLINE_SIZE];
                // Each value is cut by itself first, and post_line then cuts the whole line once
                // more.
                copy_cut(value, sizeof value, value_text(a));
                line += std::string(" ") + a->name->name + "=\"" + value + "\"";
            });
            // The same answer picks the ending of the tag and tells walk whether to go down, so a
            // line ending in " />" never gets an end tag.
            const bool children = n->type != k.attribute && xmltree_node_haschildnodes(n);
            line += children ? ">" : " />";
            post_line(line);
            return children;
        },
        [&](_xmltree_node *n, long d) { post_line(indent(d) + "</" + n->name->name + ">"); });
}

void xmltree_document_print(_xmltree_document *d)
{
    if (d)
        for_each_child(&d->node, [](_xmltree_node *c) { xmltree_node_print(c, 0); });
}

/* ---------------------------------------------------------------- text */

char *xmltree_convert_entities(const char *text, long *length)
{
    if (!text || !length)
        return nullptr;
    // A negative length means that the text is measured up to its zero.
    const size_t n = *length >= 0 ? static_cast<size_t>(*length) : std::strlen(text);
    // strcspn gives the index of the first character to escape, or the text's length. For "a<b" it
    // is 1, below 3, and the result is "a&lt;b" with length 6. It reads up to a zero byte, so the
    // text must have one even when a length is given.
    if (std::strcspn(text, "\"&<>") >= n)
        return nullptr;
    std::string out;
    append_escaped(out, text, n);
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(out.size() + 1)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, out.c_str(), out.size() + 1);
    *length = static_cast<long>(out.size());
    return copy;
}

void xmltree_atoms_totext_n(char *out, long size, long ac, const atom *av)
{
    std::string s;
    atoms_text(s, ac, av);
    copy_cut(out, size, s);
}

void xmltree_atoms_totext(char *out, long ac, const atom *av)
{
    // The buffer's size cannot be checked here: out must really hold XMLTREE_ATOMTEXT_SIZE bytes.
    xmltree_atoms_totext_n(out, XMLTREE_ATOMTEXT_SIZE, ac, av);
}

void xmltree_appendatom_n(const atom *a, char *out, long size)
{
    if (!a || !out || size <= 0)
        return;
    // The old text is measured within size, so a buffer without a zero is not read past its end.
    // Unlike atoms_text this keeps the blank after the atom, which lets calls follow one another.
    std::string s(out, strnlen(out, static_cast<size_t>(size)));
    append_atom(s, a);
    copy_cut(out, size, s);
}

void xmltree_appendatom(const atom *a, char *out)
{
    xmltree_appendatom_n(a, out, XMLTREE_ATOMTEXT_SIZE);
}

void xml_textslurp(_xmltree_node *x, xml_textslurp_collector *collector)
{
    if (!x || x->type != syms().text || !collector || !collector->buffer ||
        collector->capacity <= 0)
        return;
    // Valid because the type was checked to be "text" above.
    auto *t = reinterpret_cast<_xmltree_charnode *>(x);
    const char *s = t->data;
    if (!s || std::strstr(s, "TEXT_HERE"))
        return;
    while (*s && is_space(*s))
        ++s;
    if (!*s)
        return;
    char *buf = collector->buffer;
    long used = collector->used < 0 ? 0 : collector->used;
    // One byte is set aside for the zero. With capacity 1 no text fits and only the zero is
    // written.
    const long room = collector->capacity - 1;
    if (used > room)
        used = room;
    // Parts this text from what earlier nodes left. With "a" in the buffer and the data "  x\n y
    // ", the result is "a x y".
    if (used > 0 && used < room)
        buf[used++] = ' ';
    // White space is only noted, and written as one blank once another character follows, so
    // blanks at the end of the data leave no trace.
    bool blank = false;
    for (; *s && used < room; ++s) {
        if (is_space(*s)) {
            blank = true;
            continue;
        }
        if (blank) {
            buf[used++] = ' ';
            blank = false;
            if (used >= room)
                break;
        }
        buf[used++] = *s == '"' ? '\'' : *s;
    }
    // used is at most room here, so the zero falls inside the buffer even when the text was cut.
    buf[used] = 0;
    collector->used = used;
}

} // extern "C"
