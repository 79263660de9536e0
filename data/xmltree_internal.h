// Shared by the two halves of the XML tree (data/xmltree.cpp: nodes and
// their operations; data/xmltree_io.cpp: parsing, writing, printing), and
// with the SVG pre-check of graphics/. Not part of the external interface.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "data/xmltree.h"
#include "kernel/method_cast.h"

extern "C" {

/* As xmltree_document_parse, for text from outside that must not build a
 * deep tree: an element opening below maxdepth levels of nesting stops
 * the parse before it is made, so no node is deeper than maxdepth; the
 * answer is then -2 and nothing is posted (the nodes made before it
 * stay). Internal entities are expanded in text as well as in attribute
 * values, under expat's protection against amplification (a document
 * whose entities grow it far beyond its own size is a parse error);
 * external entities are never read. -1 too for maxdepth below 1. Kept
 * out of the external interface until an external needs it: Kiv's SVG
 * pre-check (graphics/svg_precheck.h) is its one caller. */
long xmltree_document_parse_bounded(_xmltree_document *d, const char *text, long length,
                                    const char *pathname, long maxdepth);
}

namespace kivxml {

struct Syms {
    symbol *document, *element, *attribute, *text, *comment, *cdata, *empty, *utf8;
};

// The node names and types; valid once xmltree_init has run (or on first
// use).
const Syms &syms();

using kiv::as_method;

inline _xmltree_node *node(void *x)
{
    return static_cast<_xmltree_node *>(x);
}

inline bool is_charnode(const _xmltree_node *x)
{
    const Syms &k = syms();
    return x && (x->type == k.text || x->type == k.comment || x->type == k.cdata);
}

// The document that owns a node for writing: its owner document, or the
// node itself when it is a document; null otherwise.
_xmltree_document *document_of(_xmltree_node *x);

// Appends the atoms' text as xmltree_appendatom writes them, without a
// limit, and removes one final blank.
void atoms_text(std::string &out, long ac, const atom *av);

// The value of a node as text (xmltree_node_getnodevalasstring, unlimited).
std::string value_text(_xmltree_node *x);

// The children of a node in list order (elements waiting for a sweep
// skipped).
template <typename F>
void for_each_child(_xmltree_node *x, F &&f)
{
    if (!x || !x->childnodes)
        return;
    for (linklistelem *e = x->childnodes->head; e; e = e->next) {
        if (e->thing && !e->marked)
            f(node(e->thing));
    }
}

template <typename F>
void for_each_attribute(_xmltree_node *x, F &&f)
{
    if (!x || !x->attributes)
        return;
    for (linklistelem *e = x->attributes->head; e; e = e->next) {
        if (e->thing && !e->marked)
            f(node(e->thing));
    }
}

// Walks the subtree of x without recursion: enter(node, depth) before a
// node's children, leave(node, depth) after them. enter answering false
// skips the node's children and its leave.
template <typename Enter, typename Leave>
void walk(_xmltree_node *x, long depth, Enter &&enter, Leave &&leave)
{
    struct Frame {
        _xmltree_node *n;
        long depth;
        bool leaving;
    };
    std::vector<Frame> stack{{x, depth, false}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.leaving) {
            leave(f.n, f.depth);
            continue;
        }
        if (!enter(f.n, f.depth))
            continue;
        stack.push_back({f.n, f.depth, true});
        // Children go on the stack last first, so the first is entered first.
        const size_t mark = stack.size();
        for_each_child(f.n, [&](_xmltree_node *c) { stack.push_back({c, f.depth + 1, false}); });
        std::reverse(stack.begin() + static_cast<long>(mark), stack.end());
    }
}

} // namespace kivxml
