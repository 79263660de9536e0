// The XML tree: documents read, edited and written against golden files,
// encodings, long text, DOM edits, the writer's escapes for CDATA and
// comments, values and character data.
#include <gtest/gtest.h>

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv.h"
#include "data/xmltree_internal.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "kernel/hooks.h"

using namespace kivtest::atoms;
namespace fs = std::filesystem;

namespace {

using kivtest::read_file;

// Symbols are interned, so names, types and values in the tree can be compared by pointer with
// sym() of their text.
symbol *sym(const char *s)
{
    return gensym(s);
}

// A golden file of the source tree, found from the folder the build names
// (the build folder may be anywhere).
fs::path golden(const char *name)
{
    return fs::path(KIV_TEST_SOURCE_DIR) / "golden" / name;
}

// Owns a document and frees it, with the nodes attached to it, at the end of the scope. Pass it by
// reference: a copy would hold the same pointer and free it a second time. Nodes made from the
// document but never attached are not covered, and the tests free those themselves.
struct Doc {
    _xmltree_document *d;
    Doc() : d(xmltree_document_new()) {}
    ~Doc() { object_free(d); }
    // The document contains a node of its own, which serves as the parent of the top-level nodes.
    _xmltree_node *node() { return &d->node; }
    long parse(const std::string &text)
    {
        // The length is passed along, so the parser does not depend on a terminating zero. The
        // result is 0, or -1 on a parse error.
        return xmltree_document_read_frombuffer(d, text.data(), static_cast<long>(text.size()));
    }
    std::string text()
    {
        long n = 0;
        // The library allocates the text and the caller frees it, so it is copied into a string
        // first.
        char *t = xmltree_document_totext(d, &n);
        std::string s(t ? t : "", static_cast<size_t>(n));
        sysmem_freeptr(t);
        return s;
    }
};

std::string data_of(_xmltree_node *n)
{
    // The type is not checked, so the node must be a text, comment or CDATA node, or null. Null
    // and a node without data both give an empty string.
    auto *c = reinterpret_cast<_xmltree_charnode *>(n);
    return c && c->data ? std::string(c->data, static_cast<size_t>(c->length)) : std::string();
}

std::vector<std::string> child_names(_xmltree_node *x)
{
    std::vector<std::string> out;
    // Nodes other than elements have names too, so text and comments show up in the list as "text"
    // and "comment".
    for (_xmltree_node *c = x->firstchild; c; c = c->nextsibling)
        out.push_back(c->name->name);
    return out;
}

// The children by siblings must match the list, both ways.
void expect_links(_xmltree_node *x)
{
    // A parent holds its children twice, in the childnodes list and in the chain of siblings, and
    // an edit must update both. A parent without children may have no list at all, in which case
    // both chains must be empty.
    std::vector<_xmltree_node *> listed;
    if (x->childnodes) {
        for (atom_long i = 0; i < linklist_getsize(x->childnodes); ++i)
            listed.push_back(static_cast<_xmltree_node *>(linklist_getindex(x->childnodes, i)));
    }
    std::vector<_xmltree_node *> forward, backward;
    for (_xmltree_node *c = x->firstchild; c; c = c->nextsibling) {
        forward.push_back(c);
        EXPECT_EQ(c->parent, x);
    }
    // Each node is put in front, so the walk from the last child ends up in document order and
    // compares directly with the list.
    for (_xmltree_node *c = x->lastchild; c; c = c->previoussibling)
        backward.insert(backward.begin(), c);
    EXPECT_EQ(forward, listed);
    EXPECT_EQ(backward, listed);
}

// Routes file names to a temporary folder for the scope: "read" finds
// files there, "write" writes there.
class FileHooks {
public:
    FileHooks()
    {
        folder_ = fs::path(kivtest::sandbox()) / "xmltree";
        fs::create_directories(folder_);
        // The folder is static because the hooks are plain function pointers: a lambda that
        // captured the object could not be stored in them. Two objects alive at once would
        // therefore share one folder name.
        s_folder = folder_.string();
        // The whole table is saved before the first hook is replaced, and the destructor puts it
        // back, so no hook leaks into a later test.
        saved_ = g_kiv_hooks;
        // The three hooks agree on the path number -7: this one and the default path hand it out,
        // and the conversion to an absolute path accepts nothing else. The result is 0 when the
        // file exists and 1 when it does not.
        g_kiv_hooks.locatefile_extended = [](char *name, short *vol, uint32_t *type,
                                             const uint32_t *, short) -> short {
            *vol = -7;
            *type = 0;
            return fs::exists(fs::path(s_folder) / name) ? 0 : 1;
        };
        g_kiv_hooks.path_getdefault = []() -> short { return -7; };
        g_kiv_hooks.path_toabsolutesystempath = [](short path, const char *name,
                                                   char *dst) -> long {
            if (path != -7)
                return -1;
            // The destination must have room for 2048 bytes; a longer path is cut.
            std::snprintf(dst, 2048, "%s/%s", s_folder.c_str(), name);
            return 0;
        };
    }
    ~FileHooks() { g_kiv_hooks = saved_; }
    fs::path at(const char *name) const { return folder_ / name; }

private:
    static inline std::string s_folder;
    fs::path folder_;
    kiv_hooks saved_;
};

// One document that brings together what the reader and the writer must handle: an instruction and
// a document type before the root, escapes in values, a comment, CDATA, text with uneven white
// space, an empty element and an entity reference in text.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<?stylesheet href=\"a.css\"?>\n"
    "<!DOCTYPE library [ <!ENTITY who \"nobody\"> ]>\n"
    "<library name=\"home &amp; garden\" size=\"1 2\">\n"
    "  <!-- shelves -->\n"
    "  <shelf id=\"1\">\n"
    "    <book title=\"A &lt; B\">  first line   \n"
    "        second line\t\n"
    "    </book>\n"
    "    <book title=\"code\"><![CDATA[if (a < b) x = \"&\";]]></book>\n"
    "    <empty/>\n"
    "  </shelf>\n"
    "  <shelf id=\"2\">text &who; here</shelf>\n"
    "</library>\n";

} // namespace

TEST(XmlTree, ReadEditWriteMatchesTheGoldenFile)
{
    kivtest::start_kernel();
    FileHooks files;
    {
        std::ofstream(files.at("library.xml"), std::ios::binary) << kDocument;
    }
    Doc doc;
    atom name = S("library.xml");
    ASSERT_EQ(xmltree_document_read(doc.d, sym("read"), 1, &name), 0);
    EXPECT_EQ(doc.d->filename, sym("library.xml"));
    // The declaration and the instruction leave no nodes: they are kept as fields of the document,
    // so the first child is already the root element.
    EXPECT_EQ(doc.d->header, 1);
    EXPECT_EQ(doc.d->pitarget, sym("stylesheet"));

    _xmltree_node *library = doc.node()->firstchild;
    ASSERT_TRUE(library);
    EXPECT_EQ(library->name, sym("library"));
    // White space between tags makes text nodes while reading. That is why one comment and two
    // shelves come with four texts around them.
    EXPECT_EQ(child_names(library), (std::vector<std::string>{"text", "comment", "text", "shelf",
                                                              "text", "shelf", "text"}));
    atom_long sizes[4] = {};
    // The result is the number of values the attribute holds, 2, not the room offered, 4.
    EXPECT_EQ(xmltree_element_getattribute_long_array(library, sym("size"), 4, sizes), 2);
    EXPECT_EQ(sizes[0], 1);
    EXPECT_EQ(sizes[1], 2);

    // Edits: an attribute, a new element with text, a removed element.
    _linklist *books = xmltree_document_getelementsbytagname(doc.node(), sym("book"));
    ASSERT_TRUE(books);
    ASSERT_EQ(linklist_getsize(books), 2);
    auto *second = static_cast<_xmltree_node *>(linklist_getindex(books, 1));
    // Only the list is freed. The nodes in it still belong to the tree, and "second" is used right
    // after.
    object_free(books);
    xmltree_element_setattribute_float(second, sym("rating"), 4.5);
    // The last child is the line break before the closing tag, so the second shelf is the sibling
    // before it.
    _xmltree_node *shelf2 = library->lastchild->previoussibling;
    // A new element belongs to no parent yet. It is filled first and then appended, and from then
    // on the tree frees it.
    _xmltree_node *added = xmltree_document_createelement(doc.d, sym("note"));
    xmltree_element_setattribute_sym(added, sym("by"), sym("me"));
    xmltree_node_appendchild(added, &xmltree_document_createtextnode(doc.d, "x > y")->node);
    EXPECT_EQ(xmltree_node_appendchild(shelf2, added), 0);
    _linklist *empties = xmltree_document_getelementsbytagname(doc.node(), sym("empty"));
    auto *empty = static_cast<_xmltree_node *>(linklist_getindex(empties, 0));
    object_free(empties);
    EXPECT_EQ(xmltree_node_removechild(empty->parent, empty), 0);

    // The document is written over the file it was read from, so the comparison below fails if the
    // writer leaves the old content in place.
    ASSERT_EQ(xmltree_document_write(doc.d, sym("write"), 1, &name), 0);
    EXPECT_EQ(read_file(files.at("library.xml")), read_file(golden("xmltree_library.xml")));
}

TEST(XmlTree, Iso88591IsReadOnceAndWrittenBack)
{
    kivtest::start_kernel();
    FileHooks files;
    // The literal is split before the last "e" because the escape \xE9 would otherwise take that
    // letter as another hex digit.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                               "<caf\xE9 name=\"cr\xE8me\">br\xFBl\xE9" "e</caf\xE9>\n";
    {
        std::ofstream(files.at("latin.xml"), std::ios::binary) << latin1;
    }
    Doc doc;
    atom name = S("latin.xml");
    ASSERT_EQ(xmltree_document_read(doc.d, sym("read"), 1, &name), 0);
    // The tree holds UTF-8, and the encoding is remembered so that the writer can convert back.
    // The conversion must happen once: E9 becomes C3 A9, and a second pass would turn those two
    // bytes into four.
    EXPECT_EQ(doc.d->encoding, sym("iso-8859-1"));
    _xmltree_node *el = doc.node()->firstchild;
    ASSERT_TRUE(el);
    EXPECT_STREQ(el->name->name, "caf\xC3\xA9");
    EXPECT_EQ(xmltree_element_getattribute_sym(el, sym("name")), sym("cr\xC3\xA8me"));
    EXPECT_EQ(data_of(el->firstchild), "br\xC3\xBBl\xC3\xA9" "e");

    ASSERT_EQ(xmltree_document_write(doc.d, sym("write"), 1, &name), 0);
    EXPECT_EQ(read_file(files.at("latin.xml")), read_file(golden("xmltree_latin1.xml")));
}

TEST(XmlTree, ALongTextLineIsKeptWhole)
{
    kivtest::start_kernel();
    std::string line;
    // Expat may hand over one run of text in several calls, so a line this long shows whether the
    // pieces are joined.
    for (int i = 0; i < 10000; ++i)
        line.push_back(static_cast<char>('a' + i % 26));
    Doc doc;
    ASSERT_EQ(doc.parse("<t>" + line + "</t>"), 0);
    _xmltree_node *t = doc.node()->firstchild;
    ASSERT_TRUE(t && t->firstchild);
    // The first and the last child being the same node proves that the text was not left in
    // several nodes.
    EXPECT_EQ(t->firstchild, t->lastchild);
    EXPECT_EQ(data_of(t->firstchild), line);
    // The writer puts the text on a line of its own, one tab deeper than its element, and does not
    // wrap it.
    EXPECT_EQ(doc.text(), "<t>\n\t" + line + "\n</t>\n");
}

TEST(XmlTree, WrittenCdataAndCommentsReadBack)
{
    kivtest::start_kernel();
    // A CDATA section ends at the first "]]>", so text that contains these characters cannot be
    // written as a single section. The cases have it in the middle, alone and twice in a row, and
    // the last one needs no splitting.
    const char *cdatas[] = {"a]]>b", "]]>", "x]]>]]>y]]", "plain < & >"};
    for (const char *text : cdatas) {
        Doc doc;
        _xmltree_node *root = xmltree_document_createelement(doc.d, sym("r"));
        xmltree_node_appendchild(doc.node(), root);
        xmltree_node_appendchild(root, &xmltree_document_createcdatasection(doc.d, text)->node);
        xmltree_node_appendchild(root, &xmltree_document_createcomment(doc.d, "a--b---c-")->node);
        const std::string written = doc.text();

        Doc back;
        ASSERT_EQ(back.parse(written), 0) << written;
        std::string joined;
        std::string comment;
        // One section may come back as several nodes, so the CDATA pieces are joined before they
        // are compared.
        for (_xmltree_node *c = back.node()->firstchild->firstchild; c; c = c->nextsibling) {
            if (c->type == sym("cdata"))
                joined += data_of(c);
            else if (c->type == sym("comment"))
                comment = data_of(c);
        }
        EXPECT_EQ(joined, text) << written;
        // XML allows neither "--" in a comment nor "-" at its end, so the writer puts a blank
        // after a hyphen in those places: "a--b---c-" becomes "a- -b- - -c- ". The blanks stay
        // when it is read back. CDATA comes back exactly, comments do not.
        EXPECT_EQ(comment, "a- -b- - -c- ") << written;
    }
}

TEST(XmlTree, WriterLayoutCases)
{
    kivtest::start_kernel();
    // A parser turns a raw tab or line break in an attribute value into a blank. The writer
    // therefore writes them as character references, or a value that holds a tab would come back
    // with a blank.
    const struct {
        const char *name;
        const char *in;
        const char *out;
    } cases[] = {
        {"the element with text", "<a x=\"1 2\">hi</a>", "<a x=\"1 2\">\n\thi\n</a>\n"},
        {"an empty element", "<a b=\"c\"/>", "<a b=\"c\" />\n"},
        {"escapes in text, none in CDATA", "<a>1 &lt; 2<![CDATA[1 < 2]]></a>",
         "<a>\n\t1 &lt; 2\n\t<![CDATA[1 < 2]]>\n</a>\n"},
        {"an upper-case encoding name loses the declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a />\n"},
        {"lines are trimmed and white space dropped", "<a>\n  one  \r\n\n two\t</a>",
         "<a>\n\tone\n\ttwo\n</a>\n"},
        {"tab and line breaks in a value as character references",
         "<a x=\"1&#9;2&#10;3&#13;4\" y=\"&#13;&#10;\"/>",
         "<a x=\"1&#9;2&#10;3&#13;4\" y=\"&#13;&#10;\" />\n"},
        {"a raw break in a value is a blank once read", "<a x=\"1\n2\t3\"/>",
         "<a x=\"1 2 3\" />\n"},
        {"a declaration in lower case stays",
         "<?xml version=\"1.0\" encoding=\"us-ascii\"?><a/>",
         "<?xml version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\"?>\n\n<a />\n"},
    };
    // The written text must be a fixed point: reading it and writing it again gives the same
    // bytes. doc.text() is also called twice, so writing must not change the tree.
    for (const auto &c : cases) {
        Doc doc;
        ASSERT_EQ(doc.parse(c.in), 0) << c.name;
        EXPECT_EQ(doc.text(), c.out) << c.name;
        // What was written reads back to the same text.
        Doc again;
        ASSERT_EQ(again.parse(doc.text()), 0) << c.name;
        EXPECT_EQ(again.text(), c.out) << c.name;
    }
    // A document built by hand has no declaration until createheader is called. The declaration
    // then comes with standalone="yes" and an empty line after it.
    Doc fresh;
    xmltree_node_appendchild(fresh.node(), xmltree_document_createelement(fresh.d, sym("a")));
    EXPECT_EQ(fresh.text(), "<a />\n");
    xmltree_document_createheader(fresh.d, sym("utf-8"));
    EXPECT_EQ(fresh.text(),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n<a />\n");
}

TEST(XmlTree, ParseErrorsArePostedAndKeepTheNodesMadeSoFar)
{
    kivtest::start_kernel();
    kivtest::PostRecorder rec;
    Doc doc;
    // The first two lines take 14 bytes with their line breaks, and "<c>" takes bytes 14 to 16.
    // Offset 19 is thus the "d" behind "</", and the second message shows the third line from
    // there on.
    EXPECT_EQ(doc.parse("<a>\n<b>ok</b>\n<c></d>\n</a>"), -1);
    const auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "xmltree_document: error reading buffer at byte offset 19 / mismatched tag");
    EXPECT_EQ(texts[1], "line (3): d>");
    ASSERT_TRUE(doc.node()->firstchild);
    // The element "c" was never closed, but it was attached when its start tag was read, so it is
    // in the tree.
    EXPECT_EQ(child_names(doc.node()->firstchild),
              (std::vector<std::string>{"text", "b", "text", "c"}));
}

TEST(XmlTree, DomEditsKeepTheLinks)
{
    kivtest::start_kernel();
    Doc doc;
    _xmltree_node *p = xmltree_document_createelement(doc.d, sym("p"));
    _xmltree_node *q = xmltree_document_createelement(doc.d, sym("q"));
    xmltree_node_appendchild(doc.node(), p);
    xmltree_node_appendchild(doc.node(), q);
    // Elements made here have no parent, and whoever made them must free them until they are
    // inserted somewhere.
    auto el = [&](const char *n) { return xmltree_document_createelement(doc.d, sym(n)); };

    _xmltree_node *a = el("a"), *b = el("b"), *c = el("c");
    xmltree_node_appendchild(p, b);
    // Without a reference the node goes to the front, not to the end: b, then a b, then c a b.
    xmltree_node_insertbefore(p, a, nullptr);   // no reference: first
    xmltree_node_insertbefore(p, c, nullptr);
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"c", "a", "b"}));
    // The node is taken out of its old place before it goes in again, so c a b becomes a c b and
    // "c" is not listed twice.
    xmltree_node_insertbefore(p, c, b);         // moves within the parent
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"a", "c", "b"}));
    // Inserting a node before itself must succeed and change nothing. Taking it out first would
    // lose the very place it is to go to.
    EXPECT_EQ(xmltree_node_insertbefore(p, c, c), 0);
    expect_links(p);

    // Moving between parents: each node is freed once, by its new parent.
    xmltree_node_appendchild(q, a);
    // Now q holds b and a, in that order, and p is left with c alone. The links of both parents
    // are checked, because a move changes two lists.
    xmltree_node_insertbefore(q, b, a);
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"c"}));
    EXPECT_EQ(child_names(q), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(a->ownerdocument, doc.node());
    expect_links(p);
    expect_links(q);

    // Replacing: the old child is freed; a child not found leaves the new
    // one with the caller.
    _xmltree_node *d = el("d");
    // The node "b" is freed by this call and must not be used again.
    EXPECT_EQ(xmltree_node_replacechild(q, d, b), 0);
    EXPECT_EQ(child_names(q), (std::vector<std::string>{"d", "a"}));
    _xmltree_node *stray = el("stray"), *other = el("other");
    // Since "other" is no child of q, nothing is replaced. Neither node has been taken over, so
    // both are freed by hand below.
    EXPECT_EQ(xmltree_node_replacechild(q, stray, other), -1);
    EXPECT_EQ(stray->parent, nullptr);
    object_free(stray);
    object_free(other);
    // This call does two things: it takes "c" out of p, which leaves p empty, and it frees "a",
    // whose place "c" takes.
    EXPECT_EQ(xmltree_node_replacechild(q, c, a), 0);   // c moves from p
    EXPECT_EQ(child_names(p), (std::vector<std::string>{}));
    EXPECT_EQ(child_names(q), (std::vector<std::string>{"d", "c"}));
    expect_links(q);

    // A node cannot go below itself.
    xmltree_node_appendchild(c, el("e"));
    // The first child of "c" is "e", two levels below q. Appending q there would close the tree
    // into a ring, and a walk down it would never end.
    EXPECT_EQ(xmltree_node_appendchild(c->firstchild, q), -1);
    EXPECT_EQ(xmltree_node_appendchild(q, q), -1);

    EXPECT_EQ(xmltree_node_removechild(q, d), 0);
    EXPECT_EQ(xmltree_node_removechild(q, p), -1);
    // The node is in the tree, but its parent is q, so removing it through p must fail.
    EXPECT_EQ(xmltree_node_removechild(p, c), -1);
    expect_links(q);

    // Sorting keeps the links in the new order.
    xmltree_node_appendchild(q, el("a"));
    xmltree_node_appendchild(q, el("b"));
    // The comparison answers nonzero when x may stand before y, equal names included. Before the
    // sort q holds c, a, b.
    ASSERT_EQ(xmltree_node_sortchildlist(q, [](void *x, void *y) -> long {
                  return std::strcmp(static_cast<_xmltree_node *>(x)->name->name,
                                     static_cast<_xmltree_node *>(y)->name->name) <= 0;
              }),
              0);
    EXPECT_EQ(child_names(q), (std::vector<std::string>{"a", "b", "c"}));
    expect_links(q);
    EXPECT_EQ(xmltree_node_sortchildlist(p, nullptr), -1);

    xmltree_node_removeallchildren(q);
    // An emptied parent has no list at all, not an empty one, which is why expect_links tests
    // childnodes for null.
    EXPECT_EQ(q->childnodes, nullptr);
    EXPECT_EQ(xmltree_node_haschildnodes(q), 0);
}

TEST(XmlTree, AttributeNodesMoveAndReplace)
{
    kivtest::start_kernel();
    Doc doc;
    _xmltree_node *e = xmltree_document_createelement(doc.d, sym("e"));
    _xmltree_node *f = xmltree_document_createelement(doc.d, sym("f"));
    xmltree_node_appendchild(doc.node(), e);
    xmltree_node_appendchild(doc.node(), f);
    _xmltree_attribute *a = xmltree_document_createattribute(doc.d, sym("k"));
    xmltree_node_nodevalue_long(&a->node, 1);
    EXPECT_EQ(xmltree_element_setattributenode(e, a), 0);
    // Setting the same node again must not count as replacing one of the same name, since the
    // replaced node is freed and that would be the node just set.
    EXPECT_EQ(xmltree_element_setattributenode(e, a), 0);   // already held: nothing
    EXPECT_EQ(linklist_getsize(e->attributes), 1);
    EXPECT_EQ(xmltree_element_getattributenode(e, sym("k")), a);

    // Set on another element: taken from the first.
    EXPECT_EQ(xmltree_element_setattributenode(f, a), 0);
    // An attribute node belongs to one element at a time, so the first element no longer finds it,
    // and its value has moved along with it.
    EXPECT_EQ(xmltree_element_getattributenode(e, sym("k")), nullptr);
    EXPECT_EQ(xmltree_element_getattribute_long(f, sym("k")), 1);

    // A new node of the same name replaces (and frees) the old one.
    _xmltree_attribute *b = xmltree_document_createattribute(doc.d, sym("k"));
    xmltree_node_nodevalue_long(&b->node, 2);
    // This frees "a", so only "b" may be used from here on. The list keeps one entry for the name.
    xmltree_element_setattributenode(f, b);
    EXPECT_EQ(linklist_getsize(f->attributes), 1);
    EXPECT_EQ(xmltree_element_getattribute_long(f, sym("k")), 2);

    EXPECT_EQ(xmltree_element_removeattribute(f, sym("k")), 0);
    EXPECT_EQ(xmltree_element_removeattribute(f, sym("k")), -1);
    // An attribute that is not there reads as the empty symbol, not as null.
    EXPECT_EQ(xmltree_element_getattribute_sym(f, sym("k")), sym(""));
}

TEST(XmlTree, ValuesReadBackInEitherForm)
{
    kivtest::start_kernel();
    Doc doc;
    _xmltree_node *n = xmltree_document_createelement(doc.d, sym("n"));
    atom av[] = {L(1), F(2.5), S("x")};
    xmltree_node_nodevalue(n, nullptr, 3, av);
    char buf[64] = "";
    // The size goes in as the room in the buffer and comes out as the bytes used with the
    // terminating zero: "1 2.5 x" has 7 characters, so 8.
    long size = sizeof buf;
    char *p = buf;
    EXPECT_EQ(xmltree_node_getnodevalasstring(n, &size, &p), 0);
    EXPECT_STREQ(buf, "1 2.5 x");
    EXPECT_EQ(size, 8);
    // Four bytes of room hold three characters and the zero, so the text is cut to "1 2" and not
    // refused.
    size = 4;
    xmltree_node_getnodevalasstring(n, &size, &p);
    EXPECT_STREQ(buf, "1 2");

    xmltree_node_setnodevalasstring(n, "7 8.25 word");
    EXPECT_EQ(xmltree_node_getnodevalue_long(n), 7);
    double fv[3] = {};
    // The result counts the values of the node, 3, although there was room for only 2. It must not
    // be taken for the number of entries filled.
    EXPECT_EQ(xmltree_node_getnodevalue_float_array(n, 2, fv), 3);
    EXPECT_EQ(fv[1], 8.25);
    // With a count of 0 and a null pointer the function allocates the array, and the caller frees
    // it.
    long ac = 0;
    atom *out = nullptr;
    ASSERT_EQ(xmltree_node_getnodevalue(n, nullptr, &ac, &out), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(out[2].value.sym, sym("word"));
    sysmem_freeptr(out);
    xmltree_node_nodevalue_clear(n);
    ac = 0;
    out = nullptr;
    // A cleared value is no error: the result is 0, the count is 0, and no array is allocated.
    EXPECT_EQ(xmltree_node_getnodevalue(n, nullptr, &ac, &out), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(out, nullptr);
    object_free(n);

    // A whole float keeps its point, "3.", so that it reads back as a float. A comma is joined to
    // the word before it without a blank, and the semicolon at the end is left out.
    const struct {
        std::vector<atom> atoms;
        const char *text;
    } cases[] = {
        {{L(1), F(2.5), S("x")}, "1 2.5 x"},
        {{F(3.0)}, "3."},
        {{F(-0.125), L(-4)}, "-0.125 -4"},
        {{S("a"), T(A_COMMA), S("b"), T(A_SEMI)}, "a, b"},
        {{T(A_DOLLAR, 2), S("y")}, "$2 y"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        char text[XMLTREE_ATOMTEXT_SIZE];
        xmltree_atoms_totext(text, static_cast<long>(c.atoms.size()), c.atoms.data());
        EXPECT_STREQ(text, c.text);
    }
}

// A value set from the node's own value (its atoms, its text, or a part of
// either) must be read before the old value is freed.
TEST(XmlTree, AValueSetFromTheNodesOwnValueIsKept)
{
    kivtest::start_kernel();
    Doc doc;
    _xmltree_node *n = xmltree_document_createelement(doc.d, sym("n"));
    // Given no buffer, the function allocates one that the caller frees, so the text is copied
    // first.
    auto value_of = [](_xmltree_node *x) {
        long size = 0;
        char *text = nullptr;
        EXPECT_EQ(xmltree_node_getnodevalasstring(x, &size, &text), 0);
        std::string s = text ? text : "";
        sysmem_freeptr(text);
        return s;
    };
    atom av[] = {L(1), F(2.5), S("x")};
    xmltree_node_nodevalue(n, nullptr, 3, av);
    // The array passed in is the node's own. Freeing the old value before copying would read freed
    // memory, and so would the calls below that point into the middle of it.
    EXPECT_EQ(xmltree_node_nodevalue(n, nullptr, n->valuecount, n->value), 0);
    EXPECT_EQ(value_of(n), "1 2.5 x");
    EXPECT_EQ(xmltree_node_nodevalue(n, nullptr, 2, n->value + 1), 0);
    EXPECT_EQ(value_of(n), "2.5 x");

    xmltree_node_setnodevalasstring(n, "7 8.25 word");
    EXPECT_EQ(xmltree_node_setnodevalasstring(n, n->valuestring), 0);
    EXPECT_EQ(value_of(n), "7 8.25 word");
    // The pointer skips the first two characters, "7 ", so the new value is the rest of the old
    // text.
    EXPECT_EQ(xmltree_node_setnodevalasstring(n, n->valuestring + 2), 0);
    EXPECT_EQ(value_of(n), "8.25 word");
    object_free(n);
}

TEST(XmlTree, CharacterDataOffsetsAreClamped)
{
    kivtest::start_kernel();
    Doc doc;
    // An offset below 0 counts as 0 and one past the end as the end. The count is not shortened by
    // a negative offset: deleting 2 at -5 removes "he" and leaves "llo". A count that reaches past
    // the end stops there.
    const struct {
        const char *op;
        long offset, count;
        const char *text;
        const char *after;
    } cases[] = {
        {"delete", 1, 3, nullptr, "ho"},
        {"delete", 3, 100, nullptr, "hel"},
        {"delete", -5, 2, nullptr, "llo"},
        {"delete", 2, 0, nullptr, "hello"},
        {"delete", 99, 2, nullptr, "hello"},
        {"insert", 2, 0, "XY", "heXYllo"},
        {"insert", 99, 0, "!", "hello!"},
        {"insert", -1, 0, ">", ">hello"},
        {"replace", 1, 3, "ipp", "hippo"},
        {"replace", 4, 50, "", "hell"},
    };
    for (const auto &c : cases) {
        _xmltree_charnode *t = xmltree_document_createtextnode(doc.d, "hello");
        if (std::strcmp(c.op, "delete") == 0)
            xmltree_charnode_deletedata(t, c.offset, c.count);
        else if (std::strcmp(c.op, "insert") == 0)
            xmltree_charnode_insertdata(t, c.offset, c.text);
        else
            xmltree_charnode_replacedata(t, c.offset, c.count, c.text);
        EXPECT_EQ(data_of(&t->node), c.after) << c.op << " " << c.offset << " " << c.count;
        // The length is kept apart from the data, so each edit must update it as well.
        EXPECT_EQ(t->length, static_cast<long>(std::strlen(c.after)));
        object_free(t);
    }
    _xmltree_charnode *t = xmltree_document_createtextnode(doc.d, "hello");
    // A count of zero or less gives an empty string, not null, and the caller frees it like any
    // other result.
    const struct {
        long offset, count;
        const char *sub;
    } subs[] = {{1, 3, "ell"}, {3, 10, "lo"}, {-2, 2, "he"}, {9, 2, ""}, {1, 0, ""}, {1, -4, ""}};
    for (const auto &s : subs) {
        char *sub = xmltree_charnode_substringdata(t, s.offset, s.count);
        ASSERT_TRUE(sub);
        EXPECT_STREQ(sub, s.sub);
        sysmem_freeptr(sub);
    }
    object_free(t);
    // A node made without text has no data at all. Only then is the substring null.
    _xmltree_charnode *none = xmltree_document_createtextnode(doc.d, nullptr);
    EXPECT_EQ(xmltree_charnode_substringdata(none, 0, 1), nullptr);
    object_free(none);
}

TEST(XmlTree, PrintPostsTheElements)
{
    kivtest::start_kernel();
    Doc doc;
    ASSERT_EQ(doc.parse("<a x=\"1\"><b y=\"two words\">text</b><c/></a>"), 0);
    // The recorder starts after the parse, so it holds only the lines that printing posts.
    kivtest::PostRecorder rec;
    object_method_typed(doc.d, sym("print"), 0, nullptr, nullptr);
    // Each level is indented by four blanks, and the text inside "b" is not shown. An element that
    // holds only text still gets a closing line, while an empty one takes a single line.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"<a x=\"1\">", "    <b y=\"two words\">",
                                                     "    </b>", "    <c />", "</a>"}));
}

// Elements "a" nested depth deep.
static std::string nested_elements(size_t depth)
{
    // The innermost element is empty and is therefore written as one line, so a depth of n gives
    // 2n - 1 lines and not 2n.
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "<a>";
    for (size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// A printed line shows at most 1023 characters, so indenting a deep tree's
// lines further shows nothing more; building that indentation made printing
// cost the square of the depth (minutes for a small hostile file).
TEST(XmlTree, PrintingADeepTreeStopsIndentingAtTheWidthOfALine)
{
    kivtest::start_kernel();
    const int depth = 5000;
    Doc doc;
    ASSERT_EQ(doc.parse(nested_elements(depth)), 0);

    kivtest::HookGuard hooks;
    // The hook is a plain function pointer and cannot capture locals, so the counters are static.
    // They are set again below because static values would survive a repeated run of the test in
    // one process.
    static long rows;
    static size_t longest;
    static std::string deepest;
    rows = 0;
    longest = 0;
    g_kiv_hooks.object_poststring = [](object *, long, long, const char *line) {
        ++rows;
        longest = std::max(longest, std::strlen(line));
        // The row with the number of the depth is the innermost element. At four blanks a level it
        // would need 4 * 4999 = 19996 blanks, so the line is cut before its tag appears and holds
        // blanks only.
        if (rows == depth)
            deepest = line;
    };
    xmltree_document_print(doc.d);
    EXPECT_EQ(rows, 2L * depth - 1);   // the innermost element is one line
    EXPECT_EQ(longest, static_cast<size_t>(XMLTREE_PRINTLINE_SIZE - 1));
    EXPECT_EQ(deepest, std::string(XMLTREE_PRINTLINE_SIZE - 1, ' '));
}

// An instruction makes no node: the text around it is one text node, and
// joining it must not copy that node again for every instruction.
TEST(XmlTree, TextStrewnWithInstructionsIsJoinedOnceIntoOneTextNode)
{
    kivtest::start_kernel();
    const int pieces = 5000;
    std::string text = "<a>";
    // Every instruction interrupts the run of text, so expat reports each "word" on its own. All
    // 5000 must end up in one node of 20000 bytes.
    for (int i = 0; i < pieces; ++i)
        text += "word<?p?>";
    text += "</a>";
    Doc doc;
    ASSERT_EQ(doc.parse(text), 0);
    _xmltree_node *a = doc.node()->firstchild;
    ASSERT_TRUE(a);
    EXPECT_EQ(child_names(a), (std::vector<std::string>{"text"}));
    EXPECT_EQ(data_of(a->firstchild).size(), 4u * pieces);
    // The instructions leave no nodes, but the document still remembers the target.
    EXPECT_EQ(doc.d->pitarget, sym("p"));
}

TEST(XmlTree, MessagesAndDialogs)
{
    kivtest::start_kernel();
    Doc doc;
    // The calls go through message names here, which shows that the names are bound to the same
    // functions the other tests call directly.
    auto *el = static_cast<_xmltree_node *>(object_method(doc.d, sym("createelement"), sym("m")));
    ASSERT_TRUE(el);
    EXPECT_EQ(object_classname(el), sym("xmltree_element"));
    object_method(doc.d, sym("appendchild"), el);
    // For a top-level element the attribute answers with the document object.
    EXPECT_EQ(object_attr_getobj(&el->ob, sym("parentnode")), doc.d);
    EXPECT_EQ(object_attr_getsym(&el->ob, sym("nodetype")), sym("element"));
    // The tree's links cannot be set by name.
    EXPECT_NE(object_attr_setobj(&el->ob, sym("parentnode"), nullptr), 0);
    // The refused call must also leave the link itself as it was.
    EXPECT_EQ(el->parent, doc.node());

    // Without a file name the dialogs ask; cancelled by default.
    EXPECT_EQ(object_method_typed(doc.d, sym("read"), 0, nullptr, nullptr), 0);
    EXPECT_EQ(xmltree_document_read(doc.d, sym("read"), 0, nullptr), -1);
    EXPECT_EQ(xmltree_document_write(doc.d, sym("write"), 0, nullptr), -1);
    // A cancelled read must not empty the document: the element added above is still its first
    // child.
    EXPECT_EQ(doc.node()->firstchild, el);
}

TEST(XmlTree, DeepTreesAreFreedAndWrittenWithoutRecursion)
{
    kivtest::start_kernel();
    std::string text;
    // Deep enough that a recursive walk overflows the 8 MB main stack at
    // even 96 bytes a level (frames of this Debug build are larger), and no
    // deeper: every level is several allocations.
    const int depth = 100000;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    {
        // The document is freed at the end of this block, and that is part of the test: both
        // freeing it and collecting the elements by name must manage 100000 levels.
        Doc doc;
        ASSERT_EQ(doc.parse(text), 0);
        _linklist *all = xmltree_document_getelementsbytagname(doc.node(), sym("a"));
        EXPECT_EQ(linklist_getsize(all), depth);
        object_free(all);
    }
    // The written form indents every level, so it is tried on a tree whose
    // text stays small.
    std::string nested;
    for (int i = 0; i < 3000; ++i)
        nested += "<a>";
    for (int i = 0; i < 3000; ++i)
        nested += "</a>";
    Doc shallow;
    ASSERT_EQ(shallow.parse(nested), 0);
    const std::string written = shallow.text();
    // The child starts on a line of its own, one tab deeper than its parent.
    EXPECT_EQ(written.substr(0, 5), "<a>\n\t");
    Doc back;
    EXPECT_EQ(back.parse(written), 0);
}

TEST(XmlTree, IndentationStopsGrowingPastSixtyFourLevels)
{
    kivtest::start_kernel();
    const size_t depth = 100000;
    Doc doc;
    ASSERT_EQ(doc.parse(nested_elements(depth)), 0);
    // Indenting by the full depth would take about depth * depth = 10^10 tabs. With the limit of
    // 64 the text stays below 2 * 100000 * 69 = 13.8 million bytes.
    const std::string written = doc.text();
    // At most two lines per node, each at most 64 tabs and "</a>\n".
    EXPECT_LE(written.size(), 2 * depth * (64 + 5));
    std::istringstream lines(written);
    std::string line;
    size_t number = 0, deepest = 0;
    while (std::getline(lines, line)) {
        const size_t tabs = line.find_first_not_of('\t');
        if (number == 64 || number == 65 || number == 1000) {
            EXPECT_EQ(tabs, 64u) << "line " << number;
        }
        if (number == 63) {
            EXPECT_EQ(tabs, 63u);
        }
        deepest = std::max(deepest, tabs);
        ++number;
    }
    EXPECT_EQ(number, 2 * depth - 1);   // the innermost element is one line
    EXPECT_EQ(deepest, 64u);
    // The nesting is kept by the tags, not by the indentation.
    Doc back;
    ASSERT_EQ(back.parse(written), 0);
    EXPECT_EQ(back.text(), written);
}

TEST(XmlTree, TextSlurpCollectsReadableText)
{
    kivtest::start_kernel();
    Doc doc;
    char buf[32] = "";
    // The collector holds the buffer, its size and the characters used so far. It carries the
    // state from node to node, and each node can be freed right after its call because its text
    // was copied.
    xml_textslurp_collector col{buf, sizeof buf, 0};
    const char *texts[] = {"  Hello\n\t \"world\"  ", "   ", "TEXT_HERE", "and a long tail that is cut"};
    for (const char *t : texts) {
        _xmltree_charnode *n = xmltree_document_createtextnode(doc.d, t);
        xml_textslurp(&n->node, &col);
        object_free(n);
    }
    // Runs of white space become one blank, double quotes become single ones, the node of blanks
    // adds nothing, and "TEXT_HERE" is left out. That gives 13 characters, one blank and 17 more
    // of the last text: 31, with the last byte kept for the zero.
    EXPECT_STREQ(buf, "Hello 'world' and a long tail t");
    EXPECT_EQ(col.used, 31);
}

namespace {

std::string nested(const char *tag, int depth, const char *inner = "")
{
    std::string open = std::string("<") + tag + ">";
    std::string close = std::string("</") + tag + ">";
    std::string text;
    text.reserve((open.size() + close.size()) * size_t(depth) + std::strlen(inner));
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// The deepest element of the tree (the document's children are at 1).
long deepest_element(_xmltree_node *root)
{
    // The walk follows first children only, so it is right just for trees that are a single chain,
    // as nested() makes them. A text at the bottom is not counted, because its type is not
    // "element".
    long deepest = 0;
    long depth = 0;
    for (_xmltree_node *n = root->firstchild; n; n = n->firstchild) {
        if (n->type == gensym("element"))
            deepest = ++depth;
    }
    return deepest;
}

} // namespace

TEST(XmlTree, BoundedParseStopsAtTheFirstElementBelowTheLimit)
{
    kivtest::start_kernel();
    kivtest::PostRecorder rec;
    struct Case {
        int depth;
        const char *inner;
        long want;
        long deepest;
    };
    // Depth 256 is allowed and 257 is not. Text inside the deepest element is no further level, so
    // that case passes as well. For the much deeper ones the tree must still end at 256, which
    // shows that the parse stops there and does not build the rest.
    for (const Case &c : {Case{256, "", 0, 256}, Case{256, "text", 0, 256},
                          Case{257, "", -2, 256}, Case{257, "<e/>", -2, 256},
                          Case{20000, "", -2, 256}, Case{200000, "", -2, 256}}) {
        Doc doc;
        const std::string text = nested("g", c.depth, c.inner);
        // The result tells the causes apart: 0 for a full parse, -2 when the depth limit stopped
        // it, and -1 for other failures.
        EXPECT_EQ(xmltree_document_parse_bounded(doc.d, text.data(), long(text.size()), nullptr,
                                                 256),
                  c.want)
            << c.depth << " " << c.inner;
        EXPECT_EQ(deepest_element(doc.node()), c.deepest) << c.depth;
        EXPECT_EQ(doc.d->depth, 0) << "the count is reset after a stopped parse";
    }
    EXPECT_TRUE(rec.texts().empty()) << "a parse stopped for depth posts nothing";
    Doc doc;
    // A limit of 0 is refused as a bad argument with -1, not reported as a tree that is too deep,
    // although the text itself is well formed.
    EXPECT_EQ(xmltree_document_parse_bounded(doc.d, "<a/>", 4, nullptr, 0), -1);
}

TEST(XmlTree, BoundedParseExpandsInternalEntitiesAndReadsNoExternalOnes)
{
    kivtest::start_kernel();
    kivtest::PostRecorder rec;
    // The file really exists and can be read, so its text would show up in the output if the
    // external entity were followed.
    const fs::path secret = fs::path(kivtest::sandbox()) / "xmltree-secret.txt";
    std::ofstream(secret) << "SECRET";
    const std::string external = "<!DOCTYPE a [ <!ENTITY ext SYSTEM \"" + secret.string() +
                                 "\"> <!ENTITY who \"nobody\"> ]><a t=\"&who;\">&who;|&ext;</a>";
    Doc doc;
    ASSERT_EQ(xmltree_document_parse_bounded(doc.d, external.data(), long(external.size()),
                                             nullptr, 8),
              0);
    // The internal entity is expanded in the attribute and in the text, while the external one
    // adds nothing after the "|".
    EXPECT_EQ(doc.text(), "<a t=\"nobody\">\n\tnobody|\n</a>\n");
    // The unbounded parse keeps dropping entity references in text.
    Doc plain;
    // Here the text loses "nobody" too, but the attribute still has it.
    ASSERT_EQ(plain.parse(external), 0);
    EXPECT_EQ(plain.text(), "<a t=\"nobody\">\n\t|\n</a>\n");

    // Seven levels of ten references each would be 10^7 copies of the
    // innermost text: expat refuses it as an amplification.
    std::string chain = "<!DOCTYPE a [ <!ENTITY e0 \"0123456789\">";
    // Each level repeats the one before ten times, so e1 stands for 100 bytes, e2 for 1000 and e7
    // for 100 million, all from a document of less than 1000 bytes.
    for (int level = 1; level <= 7; ++level) {
        chain += " <!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            chain += "&e" + std::to_string(level - 1) + ";";
        chain += "\">";
    }
    chain += " ]><a>&e7;</a>";
    Doc laughs;
    // The answer is -1 and not -2: the limit of 8 is never reached, because the only element is
    // "a".
    EXPECT_EQ(xmltree_document_parse_bounded(laughs.d, chain.data(), long(chain.size()), nullptr,
                                             8),
              -1);
}
