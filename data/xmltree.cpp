// The XML tree: classes, nodes, child and attribute operations, values and
// character data.
#include "data/xmltree.h"
#include "data/xmltree_internal.h"

#include "data/linklist.h"
#include "data/tokenizer.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/direct_methods.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace kivxml;

namespace {

// Null until xmltree_init has built and registered all six classes; the constructors read them
// through make.
std::atomic<kivclass *> s_document{nullptr}, s_element{nullptr}, s_attribute{nullptr},
    s_text{nullptr}, s_comment{nullptr}, s_cdata{nullptr};

// Child operations are atomic against each other across threads.
struct TreeLock {
    // Holding the region in an object releases it on each early return of the tree operations.
    // Where a node is to be freed, the lock sits in an inner block so that object_free runs after
    // the release.
    TreeLock() { critical_enter(nullptr); }
    ~TreeLock() { critical_exit(nullptr); }
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;
};

// Sets the classes up on first use, so no caller has to run xmltree_init beforehand. Answers null
// when the class could not be made or memory fails. The fields are not filled in here; the calling
// constructor does that.
template <typename T>
T *make(const std::atomic<kivclass *> &c)
{
    if (!c.load())
        xmltree_init();
    kivclass *k = c.load();
    return k ? reinterpret_cast<T *>(object_alloc(k)) : nullptr;
}

// A value is held either as atoms or as text, and valuekind says which. Both blocks are released
// here so that a setter can switch from one form to the other without leaving the old one behind.
void clear_value(_xmltree_node *x)
{
    sysmem_freeptr(x->value);
    sysmem_freeptr(x->valuestring);
    x->value = nullptr;
    x->valuecount = 0;
    x->valuestring = nullptr;
    x->valuekind = XMLTREE_VALUE_NONE;
}

// Putting a node below itself or below one of its own descendants would close a loop in the tree,
// so the operations that insert nodes ask this first. The walk climbs from x, so it costs the
// depth of x and not the size of the candidate's subtree.
bool is_ancestor_or_self(const _xmltree_node *candidate, const _xmltree_node *x)
{
    // A node without children is nobody's ancestor: nodes made by a parse
    // are appended without walking up the whole depth.
    if (candidate == x)
        return true;
    if (!candidate->firstchild)
        return false;
    for (const _xmltree_node *p = x; p; p = p->parent) {
        if (p == candidate)
            return true;
    }
    return false;
}

// A document has no owner of its own and stands as owner for what is put into it. The answer is
// null for a node that was made without a document and has not been put into one.
_xmltree_node *owner_for_children(_xmltree_node *x)
{
    if (x->ownerdocument)
        return x->ownerdocument;
    return x->type == syms().document ? x : nullptr;
}

// Unlinks a child from its parent's list and siblings without freeing it.
void unlink_child(_xmltree_node *parent, _xmltree_node *child)
{
    // With children A, B, C, taking out B sets A's next to C and C's previous to B's old neighbour
    // A. At either end the parent's firstchild or lastchild moves instead. The parent's child list
    // is not touched: the caller must take the child out of it as well.
    if (child->previoussibling)
        child->previoussibling->nextsibling = child->nextsibling;
    else if (parent->firstchild == child)
        parent->firstchild = child->nextsibling;
    if (child->nextsibling)
        child->nextsibling->previoussibling = child->previoussibling;
    else if (parent->lastchild == child)
        parent->lastchild = child->previoussibling;
    child->previoussibling = child->nextsibling = nullptr;
    child->parent = nullptr;
}

// Takes a node out of the place it holds (a parent's children or an
// element's attributes), so that only its new place frees it.
void detach(_xmltree_node *x)
{
    _xmltree_node *p = x->parent;
    if (!p)
        return;
    // Attributes sit in their own list and have no sibling links, so sending one through
    // unlink_child would be pointless; only its list entry and parent link have to go.
    if (x->type == syms().attribute) {
        linklist_chuckobject(p->attributes, x);
        x->parent = nullptr;
        return;
    }
    // The list entry is chucked and not deleted, because the node lives on in its new place.
    linklist_chuckobject(p->childnodes, x);
    unlink_child(p, x);
}

// Sets the owner of the child alone; nodes further down keep the ownerdocument they had.
void adopt(_xmltree_node *parent, _xmltree_node *child)
{
    child->parent = parent;
    child->ownerdocument = owner_for_children(parent);
}

// The child list is made with the first child, so leaf nodes carry none. False means no memory.
bool ensure_children(_xmltree_node *x)
{
    if (!x->childnodes)
        x->childnodes = linklist_new();
    return x->childnodes != nullptr;
}

// The parent link alone is not enough, since an attribute also has its element as parent. The type
// test rules that out, and the list lookup confirms that the node really is held in childnodes.
bool is_child(_xmltree_node *x, _xmltree_node *child)
{
    return child && child->parent == x && child->type != syms().attribute &&
           linklist_objptr2index(x->childnodes, child) >= 0;
}

// Relinks siblings, first and last child from the list order.
void relink(_xmltree_node *x)
{
    _xmltree_node *prev = nullptr;
    x->firstchild = nullptr;
    for_each_child(x, [&](_xmltree_node *c) {
        c->previoussibling = prev;
        if (prev)
            prev->nextsibling = c;
        else
            x->firstchild = c;
        prev = c;
    });
    // The node now last may still point to the one that followed it in the old order, so its
    // forward link has to be cut.
    if (prev)
        prev->nextsibling = nullptr;
    x->lastchild = prev;
}

// Moves every node of the subtrees below x into `out`, leaving each with
// no child list: freeing them one by one then needs no recursion however
// deep the tree.
void take_descendants(_xmltree_node *x, std::vector<_xmltree_node *> &out)
{
    // The vector doubles as the work queue. If x has children a and b, and a has a child c, the
    // first take gives a, b; taking a adds c; b and c add nothing. Starting at the old size leaves
    // nodes already in the vector alone.
    const size_t start = out.size();
    auto take = [&out](_xmltree_node *n) {
        _linklist *list = n->childnodes;
        if (!list)
            return;
        for_each_child(n, [&](_xmltree_node *c) { out.push_back(c); });
        // The list is dropped without freeing the nodes, which are in the vector now. Their parent
        // and sibling links are left as they were, so the nodes are only fit to be freed, not to
        // be walked or inserted again.
        n->childnodes = nullptr;
        n->firstchild = n->lastchild = nullptr;
        linklist_chuck(list);
    };
    take(x);
    // Goes by index and reads the size again each time, because take appends to the vector and may
    // move its storage.
    for (size_t i = start; i < out.size(); ++i)
        take(out[i]);
}

// Names are compared as symbol pointers. The first match in list order wins; the rest of the list
// is still passed over.
_xmltree_attribute *find_attribute(_xmltree_node *x, symbol *name)
{
    _xmltree_attribute *found = nullptr;
    for_each_attribute(x, [&](_xmltree_node *a) {
        if (!found && a->name == name)
            found = reinterpret_cast<_xmltree_attribute *>(a);
    });
    return found;
}

// The new buffer is filled before the old one is freed, so running out of memory leaves the node's
// data as it was. The terminating zero is extra and not counted in length; an empty result is
// stored as a null pointer with length 0.
kiv_err set_data(_xmltree_charnode *x, const char *bytes, long length)
{
    char *data = nullptr;
    if (length > 0) {
        data = static_cast<char *>(sysmem_newptr(length + 1));
        if (!data)
            return KIV_ERR_OUT_OF_MEM;
        std::memcpy(data, bytes, static_cast<size_t>(length));
        data[length] = 0;
    }
    sysmem_freeptr(x->data);
    x->data = data;
    x->length = length;
    return KIV_ERR_NONE;
}

// The data with count bytes at offset replaced by text (all clamped).
kiv_err splice(_xmltree_charnode *x, long offset, long count, const char *text)
{
    if (!x)
        return KIV_ERR_GENERIC;
    const long length = x->length;
    // The offset is clamped first because the limit of count depends on it. With 5 bytes of data,
    // offset 9 and count 3 become 5 and 0, so a text is appended; offset 3 and count 10 become 3
    // and 2. No range is refused.
    offset = offset < 0 ? 0 : (offset > length ? length : offset);
    count = count < 0 ? 0 : (count > length - offset ? length - offset : count);
    const long add = text ? static_cast<long>(std::strlen(text)) : 0;
    if (count == 0 && add == 0)
        return KIV_ERR_NONE;
    // The work is done on a copy, so text may point into the node's own data: set_data frees that
    // only after the result is complete. Replacing 3 bytes at offset 1 of "hello" with "ipp" gives
    // "hippo".
    std::string s(x->data ? x->data : "", static_cast<size_t>(length));
    s.replace(static_cast<size_t>(offset), static_cast<size_t>(count), text ? text : "",
              static_cast<size_t>(add));
    return set_data(x, s.data(), static_cast<long>(s.size()));
}

// Values of the array forms as atoms.
template <typename T, typename SetAtom>
kiv_err set_array(long count, const T *values, std::vector<atom> &out, SetAtom set)
{
    // A count of 0 is valid and gives an empty vector, which clears the value further on. A null
    // array is refused only when the count says something should be in it. Counts over
    // XMLTREE_VALUE_ATOMS_MAX are cut without an error.
    if (count < 0 || (count > 0 && !values))
        return KIV_ERR_GENERIC;
    if (count > XMLTREE_VALUE_ATOMS_MAX)
        count = XMLTREE_VALUE_ATOMS_MAX;
    out.resize(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        set(&out[static_cast<size_t>(i)], values[i]);
    return KIV_ERR_NONE;
}

// Owns the block that xmltree_node_getnodevalue allocates. Starting with count 0 and a null
// pointer is what asks that function for a new block instead of filling a caller's array.
struct Value {
    long count = 0;
    atom *atoms = nullptr;
    Value() = default;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value() { sysmem_freeptr(atoms); }
};

template <typename T, typename Get>
long get_array(_xmltree_node *x, long capacity, T *out, Get get)
{
    // The answer is the number of atoms in the value, not the number written. A value of 5 atoms
    // with capacity 2 fills out[0] and out[1] and answers 5, so a caller must limit its own loop
    // to the capacity. A null out just counts.
    Value v;
    if (!x || xmltree_node_getnodevalue(x, nullptr, &v.count, &v.atoms) != KIV_ERR_NONE)
        return 0;
    for (long i = 0; i < v.count && i < capacity && out; ++i)
        out[i] = get(v.atoms + i);
    return v.count;
}

// The setter of the attributes that show the tree's links.
kiv_err refuse_set(object *, object *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

void add_node_attributes(kivclass *c)
{
    // The tree's links are read here and changed only by the tree
    // operations: setting them by name would break the tree.
    const long links = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    symbol *obj = gensym("object");
    symbol *sym = gensym("symbol");
    // The value has no single field to read, since it may be text or atoms; hence accessors and
    // offset 0.
    class_addattr(c, attr_offset_new("nodevalue", gensym("atom"), 0,
                                     as_method(xmltree_node_getnodevalue),
                                     as_method(xmltree_node_nodevalue), 0));
    class_addattr(c, attr_offset_new("nodename", sym, 0, nullptr, nullptr,
                                     offsetof(_xmltree_node, name)));
    class_addattr(c, attr_offset_new("nodetype", sym, links, nullptr, as_method(refuse_set),
                                     offsetof(_xmltree_node, type)));
    static const struct {
        const char *name;
        size_t offset;
    } kLinks[] = {
        {"parentnode", offsetof(_xmltree_node, parent)},
        {"childnodes", offsetof(_xmltree_node, childnodes)},
        {"firstchild", offsetof(_xmltree_node, firstchild)},
        {"lastchild", offsetof(_xmltree_node, lastchild)},
        {"previoussibling", offsetof(_xmltree_node, previoussibling)},
        {"nextsibling", offsetof(_xmltree_node, nextsibling)},
        {"attributes", offsetof(_xmltree_node, attributes)},
        {"ownerdocument", offsetof(_xmltree_node, ownerdocument)},
    };
    // The flags forbid setting, and the setter refuses as well, so a set that does reach it leaves
    // the pointers unchanged.
    for (const auto &l : kLinks)
        class_addattr(c, attr_offset_new(l.name, obj, links, nullptr, as_method(refuse_set),
                                         static_cast<long>(l.offset)));
    static const kiv::direct_method kNode[] = {
        {"insertbefore", as_method(xmltree_node_insertbefore)},
        {"replacechild", as_method(xmltree_node_replacechild)},
        {"removechild", as_method(xmltree_node_removechild)},
        {"appendchild", as_method(xmltree_node_appendchild)},
        {"haschildnodes", as_method(xmltree_node_haschildnodes)},
        {"clonenode", as_method(xmltree_node_clonenode)},
        {"removeallchildren", as_method(xmltree_node_removeallchildren)},
        {"setnodevalueasstring", as_method(xmltree_node_setnodevalasstring)},
        {"getnodevalueasstring", as_method(xmltree_node_getnodevalasstring)},
        {"setnodevalueasatoms", as_method(xmltree_node_nodevalue)},
        {"getnodevalueasatoms", as_method(xmltree_node_getnodevalue)},
        {"sortchildnodes", as_method(xmltree_node_sortchildlist)},
    };
    kiv::class_adddirectmethods(c, kNode);
}

void add_charnode_messages(kivclass *c, bool split)
{
    // The length must match the data buffer at all times, as splice and
    // xmltree_charnode_substringdata clamp against it, so only set_data and the constructor and
    // free functions write it.
    class_addattr(c, attr_offset_new("length", gensym("long"),
                                     ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                     nullptr, as_method(refuse_set),
                                     offsetof(_xmltree_charnode, length)));
    static const kiv::direct_method kChar[] = {
        {"substringdata", as_method(xmltree_charnode_substringdata)},
        {"appenddata", as_method(xmltree_charnode_appenddata)},
        {"insertdata", as_method(xmltree_charnode_insertdata)},
        {"deletedata", as_method(xmltree_charnode_deletedata)},
        {"replacedata", as_method(xmltree_charnode_replacedata)},
    };
    kiv::class_adddirectmethods(c, kChar);
    if (split)
        class_addmethod(c, as_method(xmltree_text_splittext), "splittext", A_CANT, 0);
}

kivclass *make_class(const char *name, method mnew, method mfree, long size)
{
    return class_new(name, mnew, mfree, size, nullptr, 0);
}

} // namespace

namespace kivxml {

// Node types are compared by pointer against these symbols throughout. The function-local static
// is filled on first call, and C++ guarantees that this happens once even when several threads
// arrive together.
const Syms &syms()
{
    static const Syms s = {gensym("document"), gensym("element"), gensym("attribute"),
                           gensym("text"),     gensym("comment"), gensym("cdata"),
                           gensym(""),         gensym("utf-8")};
    return s;
}

// The owner's type is checked before the cast, because reading document fields from another kind
// of node would go past its end.
_xmltree_document *document_of(_xmltree_node *x)
{
    if (!x)
        return nullptr;
    if (x->type == syms().document)
        return reinterpret_cast<_xmltree_document *>(x);
    _xmltree_node *d = x->ownerdocument;
    return d && d->type == syms().document ? reinterpret_cast<_xmltree_document *>(d) : nullptr;
}

// A text value comes back exactly as it was set, while atoms are written out by atoms_text. A node
// without a value gives an empty string, the same as an empty text value.
std::string value_text(_xmltree_node *x)
{
    if (!x)
        return {};
    if (x->valuekind == XMLTREE_VALUE_TEXT && x->valuestring)
        return x->valuestring;
    std::string out;
    if (x->valuekind == XMLTREE_VALUE_ATOMS)
        atoms_text(out, x->valuecount, x->value);
    return out;
}

} // namespace kivxml

extern "C" {

/* ------------------------------------------------ classes, constructors */

kiv_err xmltree_init(void)
{
    // The exchange lets one caller do the building; each later call only reports whether
    // s_document was set. A failed set-up is therefore not tried a second time.
    static std::atomic<bool> s_done{false};
    if (s_done.exchange(true))
        return s_document.load() ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    (void)syms();
    symbol *nobox = gensym("nobox");

    kivclass *doc = make_class("xmltree_document", as_method(xmltree_document_new),
                               as_method(xmltree_document_free), sizeof(_xmltree_document));
    kivclass *el = make_class("xmltree_element", as_method(xmltree_element_new),
                              as_method(xmltree_node_free), sizeof(_xmltree_node));
    kivclass *at = make_class("xmltree_attribute", as_method(xmltree_attribute_new),
                              as_method(xmltree_node_free), sizeof(_xmltree_attribute));
    kivclass *tx = make_class("xmltree_text", as_method(xmltree_text_new),
                              as_method(xmltree_charnode_free), sizeof(_xmltree_charnode));
    kivclass *cm = make_class("xmltree_comment", as_method(xmltree_comment_new),
                              as_method(xmltree_charnode_free), sizeof(_xmltree_charnode));
    kivclass *cd = make_class("xmltree_cdata", as_method(xmltree_cdata_new),
                              as_method(xmltree_charnode_free), sizeof(_xmltree_charnode));
    // Leaving here keeps all six class pointers null, so each constructor then answers null
    // instead of some node types working and others not.
    if (!doc || !el || !at || !tx || !cm || !cd)
        return KIV_ERR_GENERIC;

    for (kivclass *c : {doc, el, at, tx, cm, cd})
        add_node_attributes(c);

    class_addattr(doc, attr_offset_new("filename", gensym("symbol"), 0, nullptr, nullptr,
                                       offsetof(_xmltree_document, filename)));
    static const kiv::direct_method kDocument[] = {
        {"createelement", as_method(xmltree_document_createelement)},
        {"createtextnode", as_method(xmltree_document_createtextnode)},
        {"createcomment", as_method(xmltree_document_createcomment)},
        {"createcdatasection", as_method(xmltree_document_createcdatasection)},
        {"createheader", as_method(xmltree_document_createheader)},
        {"createprocessinginstruction", as_method(xmltree_document_createprocessinginstruction)},
        {"createattribute", as_method(xmltree_document_createattribute)},
        {"getelementsbytagname", as_method(xmltree_document_getelementsbytagname)},
        {"readbuffer", as_method(xmltree_document_read_frombuffer)},
    };
    kiv::class_adddirectmethods(doc, kDocument);
    class_addmethod(doc, as_method(xmltree_document_read), "read", A_GIMME, 0);
    class_addmethod(doc, as_method(xmltree_document_write), "write", A_GIMME, 0);
    class_addmethod(doc, as_method(xmltree_document_print), "print", 0);

    class_addattr(el, attr_offset_new("tagname", gensym("symbol"), 0, nullptr, nullptr,
                                      offsetof(_xmltree_node, name)));
    static const kiv::direct_method kElement[] = {
        {"getattribute", as_method(xmltree_element_getattribute)},
        {"setattribute", as_method(xmltree_element_setattribute)},
        {"removeattribute", as_method(xmltree_element_removeattribute)},
        {"getattributenode", as_method(xmltree_element_getattributenode)},
        {"setattributenode", as_method(xmltree_element_setattributenode)},
        {"removeattributenode", as_method(xmltree_element_removeattributenode)},
        {"getelementsbytagname", as_method(xmltree_element_getelementsbytagname)},
    };
    kiv::class_adddirectmethods(el, kElement);

    class_addattr(at, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                      offsetof(_xmltree_node, name)));
    class_addattr(at, attr_offset_new("specified", gensym("long"), 0, nullptr, nullptr,
                                      offsetof(_xmltree_attribute, specified)));

    add_charnode_messages(tx, true);
    add_charnode_messages(cm, false);
    add_charnode_messages(cd, true);

    // Registered only when attributes and methods are in place, so nobody can find a half-built
    // class by name.
    for (kivclass *c : {doc, el, at, tx, cm, cd})
        class_register(nobox, c);
    s_element.store(el);
    s_attribute.store(at);
    s_text.store(tx);
    s_comment.store(cm);
    s_cdata.store(cd);
    // Stored last because it is the sign of success that later calls of xmltree_init look at; by
    // then the other five can be read.
    s_document.store(doc);
    return KIV_ERR_NONE;
}

// Sets each pointer of the node, since xmltree_node_free reads the child list, the attributes and
// both value blocks even if the node is freed straight after it was made.
void xmltree_node_new(_xmltree_node *x, symbol *type)
{
    if (!x)
        return;
    x->name = syms().empty;
    x->value = nullptr;
    x->valuecount = 0;
    x->valuestring = nullptr;
    x->type = type;
    x->parent = nullptr;
    x->childnodes = nullptr;
    x->firstchild = x->lastchild = nullptr;
    x->previoussibling = x->nextsibling = nullptr;
    x->attributes = nullptr;
    x->ownerdocument = nullptr;
    x->valuekind = XMLTREE_VALUE_NONE;
}

void xmltree_charnode_new(_xmltree_charnode *x, symbol *type)
{
    if (!x)
        return;
    xmltree_node_new(&x->node, type);
    // Character nodes have no tag, so they take their type as name: a comment node is called
    // "comment".
    x->node.name = type;
    x->length = 0;
    x->data = nullptr;
}

_xmltree_document *xmltree_document_new(void)
{
    auto *x = make<_xmltree_document>(s_document);
    if (!x)
        return nullptr;
    xmltree_node_new(&x->node, syms().document);
    x->filename = syms().empty;
    x->path = 0;
    x->current = nullptr;
    x->depth = 0;
    x->header = 0;
    // The same state that xmltree_document_createheader falls back to: utf-8 and no header.
    x->encoding = syms().utf8;
    x->pi = 0;
    x->pitarget = syms().empty;
    x->pidata = syms().empty;
    x->converter = nullptr;
    return x;
}

_xmltree_node *xmltree_element_new(void)
{
    auto *x = make<_xmltree_node>(s_element);
    // A failed allocation passes through, because xmltree_node_new ignores null. The character
    // node constructors rely on xmltree_charnode_new in the same way.
    xmltree_node_new(x, syms().element);
    return x;
}

_xmltree_attribute *xmltree_attribute_new(void)
{
    auto *x = make<_xmltree_attribute>(s_attribute);
    // Checked here, unlike in the other constructors, because specified is written directly.
    if (x) {
        xmltree_node_new(&x->node, syms().attribute);
        x->specified = 0;
    }
    return x;
}

_xmltree_charnode *xmltree_text_new(void)
{
    auto *x = make<_xmltree_charnode>(s_text);
    xmltree_charnode_new(x, syms().text);
    return x;
}

_xmltree_charnode *xmltree_comment_new(void)
{
    auto *x = make<_xmltree_charnode>(s_comment);
    xmltree_charnode_new(x, syms().comment);
    return x;
}

_xmltree_charnode *xmltree_cdata_new(void)
{
    auto *x = make<_xmltree_charnode>(s_cdata);
    xmltree_charnode_new(x, syms().cdata);
    return x;
}

void xmltree_node_free(_xmltree_node *x)
{
    if (!x)
        return;
    std::vector<_xmltree_node *> nodes;
    // The whole subtree is flattened first. Each object_free below comes back into this function
    // with a node that has no children left, so the call depth stays the same for a tree ten or
    // ten thousand levels deep.
    take_descendants(x, nodes);
    for (_xmltree_node *n : nodes)
        object_free(n);
    // This list owns its attributes, so freeing it frees them too.
    if (x->attributes) {
        object_free(x->attributes);
        x->attributes = nullptr;
    }
    clear_value(x);
}

void xmltree_charnode_free(_xmltree_charnode *x)
{
    if (!x)
        return;
    // Goes through the shared node cleanup first; only the data buffer is the character node's
    // own. x itself is released by object_free, which calls this as the class's free function.
    xmltree_node_free(&x->node);
    sysmem_freeptr(x->data);
    x->data = nullptr;
    x->length = 0;
}

void xmltree_document_free(_xmltree_document *x)
{
    if (!x)
        return;
    xmltree_node_free(&x->node);
    if (x->converter) {
        object_free(x->converter);
        x->converter = nullptr;
    }
}

_xmltree_node *xmltree_document_createelement(_xmltree_document *d, symbol *tagname)
{
    if (!d)
        return nullptr;
    _xmltree_node *x = xmltree_element_new();
    if (x) {
        x->name = tagname ? tagname : syms().empty;
        // Records the document but gives no parent: until the element is inserted somewhere the
        // document does not free it, and it belongs to the caller.
        x->ownerdocument = &d->node;
    }
    return x;
}

_xmltree_attribute *xmltree_document_createattribute(_xmltree_document *d, symbol *name)
{
    if (!d)
        return nullptr;
    _xmltree_attribute *x = xmltree_attribute_new();
    if (x) {
        x->node.name = name ? name : syms().empty;
        x->node.ownerdocument = &d->node;
    }
    return x;
}

static _xmltree_charnode *create_charnode(_xmltree_document *d, _xmltree_charnode *x,
                                          const char *text)
{
    if (!x)
        return nullptr;
    x->node.ownerdocument = &d->node;
    // A null text leaves the node empty. If the text cannot be stored the node is freed, so the
    // caller gets either a complete node or null.
    if (text && xmltree_charnode_appenddata(x, text) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    return x;
}

_xmltree_charnode *xmltree_document_createtextnode(_xmltree_document *d, const char *text)
{
    // The document is tested before the node is made; otherwise create_charnode would reach
    // through a null document. The two functions below do the same.
    return d ? create_charnode(d, xmltree_text_new(), text) : nullptr;
}

_xmltree_charnode *xmltree_document_createcomment(_xmltree_document *d, const char *text)
{
    return d ? create_charnode(d, xmltree_comment_new(), text) : nullptr;
}

_xmltree_charnode *xmltree_document_createcdatasection(_xmltree_document *d, const char *text)
{
    return d ? create_charnode(d, xmltree_cdata_new(), text) : nullptr;
}

kiv_err xmltree_document_createheader(_xmltree_document *d, symbol *encoding)
{
    if (!d)
        return KIV_ERR_GENERIC;
    static const char *const kKnown[] = {"utf-8", "utf-16", "iso-8859-1", "us-ascii"};
    // The comparison is exact and case-sensitive: "utf-8" switches the header on, while "UTF-8",
    // an unknown name or null switches it off and sets the encoding back to utf-8. Both outcomes
    // answer success.
    for (const char *k : kKnown) {
        if (encoding && std::strcmp(encoding->name, k) == 0) {
            d->header = 1;
            d->encoding = encoding;
            return KIV_ERR_NONE;
        }
    }
    d->header = 0;
    d->encoding = syms().utf8;
    return KIV_ERR_NONE;
}

kiv_err xmltree_document_createprocessinginstruction(_xmltree_document *d, symbol *target,
                                                     symbol *data)
{
    if (!d)
        return KIV_ERR_GENERIC;
    // A document holds one processing instruction; a second call replaces the first.
    d->pi = 1;
    d->pitarget = target ? target : syms().empty;
    d->pidata = data ? data : syms().empty;
    return KIV_ERR_NONE;
}

/* ------------------------------------------------------ tree operations */

long xmltree_node_appendchild(_xmltree_node *x, _xmltree_node *child)
{
    if (!x || !child)
        return -1;
    TreeLock lock;
    // All refusals come before detach, so a child that may not be added stays where it was.
    if (is_ancestor_or_self(child, x) || !ensure_children(x))
        return -1;
    // Must come before lastchild is read: if the child already is the last child of x, detaching
    // it changes lastchild, and the old value would link the child to itself. Appending a present
    // child thus moves it to the end.
    detach(child);
    // From detach on, the child has no parent; if the list cannot take it, it belongs to the
    // caller.
    if (linklist_append(x->childnodes, child) < 0)
        return -1;
    child->previoussibling = x->lastchild;
    child->nextsibling = nullptr;
    if (x->lastchild)
        x->lastchild->nextsibling = child;
    else
        x->firstchild = child;
    x->lastchild = child;
    adopt(x, child);
    return 0;
}

long xmltree_node_insertbefore(_xmltree_node *x, _xmltree_node *child, _xmltree_node *ref)
{
    if (!x || !child)
        return -1;
    // Without this test detach would take ref itself out of the list, and there would be no place
    // left to insert before.
    if (child == ref)
        return 0;
    TreeLock lock;
    if (is_ancestor_or_self(child, x) || !ensure_children(x))
        return -1;
    detach(child);
    // A null ref, or one that is not a child of x, puts the child at the front. This differs from
    // insertBefore of the DOM, which appends when the reference is null.
    if (is_child(x, ref)) {
        if (!linklist_insertbeforeobjptr(x->childnodes, child, ref))
            return -1;
        // With children A, B and C going before B: C gets previous A and next B, then A's next
        // becomes C and at last B's previous becomes C. B's old previous link is needed for the
        // first two, so it is overwritten last.
        child->previoussibling = ref->previoussibling;
        child->nextsibling = ref;
        if (ref->previoussibling)
            ref->previoussibling->nextsibling = child;
        else
            x->firstchild = child;
        ref->previoussibling = child;
    } else {
        if (linklist_insertindex(x->childnodes, child, 0) < 0)
            return -1;
        // With no children yet the new one becomes lastchild as well as firstchild.
        child->previoussibling = nullptr;
        child->nextsibling = x->firstchild;
        if (x->firstchild)
            x->firstchild->previoussibling = child;
        else
            x->lastchild = child;
        x->firstchild = child;
    }
    adopt(x, child);
    return 0;
}

long xmltree_node_replacechild(_xmltree_node *x, _xmltree_node *newchild,
                               _xmltree_node *oldchild)
{
    if (!x || !newchild || !oldchild || !xmltree_node_haschildnodes(x))
        return -1;
    if (newchild == oldchild)
        return 0;
    {
        TreeLock lock;
        if (!is_child(x, oldchild) || is_ancestor_or_self(newchild, x))
            return -1;
        // Detached before the links of oldchild are copied, as the two may be neighbours.
        // Replacing B with A in A, B, C first leaves B, C, so A takes over an empty previous link
        // and C as next, giving A, C. It also saves a newchild that lies below oldchild from being
        // freed with it.
        detach(newchild);
        if (linklist_substitute(x->childnodes, oldchild, newchild) != 0)
            return -1;
        newchild->previoussibling = oldchild->previoussibling;
        newchild->nextsibling = oldchild->nextsibling;
        if (newchild->previoussibling)
            newchild->previoussibling->nextsibling = newchild;
        else
            x->firstchild = newchild;
        if (newchild->nextsibling)
            newchild->nextsibling->previoussibling = newchild;
        else
            x->lastchild = newchild;
        // Cut off completely, so that freeing oldchild cannot lead back into the tree.
        oldchild->previoussibling = oldchild->nextsibling = nullptr;
        oldchild->parent = nullptr;
        adopt(x, newchild);
    }
    // The replaced node is freed with its whole subtree and not handed back as in the DOM; a
    // caller's pointer to it is dead after this.
    object_free(oldchild);
    return 0;
}

long xmltree_node_removechild(_xmltree_node *x, _xmltree_node *child)
{
    if (!x || !child || !xmltree_node_haschildnodes(x))
        return -1;
    {
        TreeLock lock;
        if (!is_child(x, child))
            return -1;
        // Both records of the child must go, the list entry and the sibling links; the list only
        // lets go of it, and the freeing follows outside the lock.
        linklist_chuckobject(x->childnodes, child);
        unlink_child(x, child);
    }
    object_free(child);
    return 0;
}

long xmltree_node_removeallchildren(_xmltree_node *x)
{
    if (!x)
        return 0;
    // The nodes are collected under the lock and freed after it, so other threads are not held up
    // by the release of a large tree. x is left without a child list; ensure_children makes a new
    // one when needed.
    std::vector<_xmltree_node *> nodes;
    {
        TreeLock lock;
        take_descendants(x, nodes);
    }
    for (_xmltree_node *n : nodes)
        object_free(n);
    return 0;
}

long xmltree_node_haschildnodes(_xmltree_node *x)
{
    // A list that has become empty is kept, so its existence alone does not mean there are
    // children.
    return x && x->childnodes && x->firstchild ? 1 : 0;
}

long xmltree_node_sortchildlist(_xmltree_node *x, long (*compare)(void *a, void *b))
{
    if (!xmltree_node_haschildnodes(x) || !compare)
        return -1;
    TreeLock lock;
    // Sorting changes only the order of the list, so the sibling links and both ends must be
    // rebuilt before the lock is released. The compare function runs inside the lock.
    linklist_sort(x->childnodes, compare);
    relink(x);
    return 0;
}

long xmltree_node_clonenode(_xmltree_node *)
{
    return 0;
}

_linklist *xmltree_document_getelementsbytagname(_xmltree_node *x, symbol *name)
{
    if (!x || !name)
        return nullptr;
    _linklist *found = nullptr;
    walk(
        x, 0,
        [&](_xmltree_node *n, long) {
            if (n->name == name) {
                // The list is made with the first match, so no match answers null and not an empty
                // list. The no-free flag matters: the nodes stay in the tree, and freeing the
                // result must not free them.
                if (!found && (found = linklist_new()))
                    linklist_flags(found, LINKLIST_FLAG_NOFREE);
                if (found)
                    linklist_append(found, n);
            }
            return true;
        },
        [](_xmltree_node *, long) {});
    return found;
}

_linklist *xmltree_element_getelementsbytagname(_xmltree_node *x, symbol *name)
{
    return xmltree_document_getelementsbytagname(x, name);
}

// Has the form of a list search callback: an item and the wanted value, both untyped. A null item
// does not match.
long xmltree_attr_symcompare(void *n, void *name)
{
    return n && node(n)->name == static_cast<symbol *>(name);
}

long xmltree_element_symcompare(void *n, void *name)
{
    return n && node(n)->name == static_cast<symbol *>(name);
}

/* ------------------------------------------------- attributes of elements */

kiv_err xmltree_element_getattribute(_xmltree_node *x, symbol *name, long *ac, atom **av)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    // A missing attribute is an error here, which tells it apart from an attribute without a
    // value; the typed getters below give the same answer for both.
    if (!a)
        return KIV_ERR_GENERIC;
    return xmltree_node_getnodevalue(&a->node, nullptr, ac, av);
}

kiv_err xmltree_element_setattribute(_xmltree_node *x, symbol *name, long ac, atom *av)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    _xmltree_attribute *a = find_attribute(x, name);
    if (!a) {
        if (!(a = xmltree_attribute_new()))
            return KIV_ERR_GENERIC;
        // The name has to be set before the attribute is attached, because
        // xmltree_element_setattributenode looks for one of the same name to replace.
        a->node.name = name;
        a->node.ownerdocument = owner_for_children(x);
        if (xmltree_element_setattributenode(x, a) != KIV_ERR_NONE) {
            // An attribute that was not taken is still ours to free; once attached it belongs to
            // the element.
            object_free(a);
            return KIV_ERR_GENERIC;
        }
    }
    return xmltree_node_nodevalue(&a->node, nullptr, ac, av);
}

kiv_err xmltree_element_removeattribute(_xmltree_node *x, symbol *name)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    if (!a)
        return KIV_ERR_GENERIC;
    // Deleting from the list also frees the attribute, so pointers obtained earlier from
    // xmltree_element_getattributenode become invalid.
    linklist_deleteobject(x->attributes, a);
    return KIV_ERR_NONE;
}

_xmltree_attribute *xmltree_element_getattributenode(_xmltree_node *x, symbol *name)
{
    return x && name ? find_attribute(x, name) : nullptr;
}

kiv_err xmltree_element_setattributenode(_xmltree_node *x, _xmltree_attribute *attr)
{
    if (!x || !attr)
        return KIV_ERR_GENERIC;
    _xmltree_node *a = &attr->node;
    // Setting an attribute the element already holds changes nothing, not even its position in the
    // list.
    if (a->parent == x && linklist_objptr2index(x->attributes, a) >= 0)
        return KIV_ERR_NONE;
    if (!x->attributes && !(x->attributes = linklist_new()))
        return KIV_ERR_GENERIC;
    // Taken out of its former element first, so that two lists never own the same attribute.
    detach(a);
    // Keeps names unique: the old attribute of that name is freed, and the new one goes to the end
    // of the list instead of into the old position.
    if (_xmltree_attribute *same = find_attribute(x, a->name))
        linklist_deleteobject(x->attributes, same);
    // On failure the attribute has no parent and stays with the caller;
    // xmltree_element_setattribute frees it in that case.
    if (linklist_append(x->attributes, a) < 0)
        return KIV_ERR_GENERIC;
    a->parent = x;
    // An owner that is already set is kept, whereas adopt overwrites the owner of a child.
    if (!a->ownerdocument)
        a->ownerdocument = owner_for_children(x);
    return KIV_ERR_NONE;
}

kiv_err xmltree_element_removeattributenode(_xmltree_node *x, _xmltree_attribute *attr)
{
    if (!x || !attr)
        return KIV_ERR_GENERIC;
    return xmltree_element_removeattribute(x, attr->node.name);
}

symbol *xmltree_element_getattribute_sym(_xmltree_node *x, symbol *name)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    return a ? xmltree_node_getnodevalue_sym(&a->node) : syms().empty;
}

atom_long xmltree_element_getattribute_long(_xmltree_node *x, symbol *name)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    return a ? xmltree_node_getnodevalue_long(&a->node) : 0;
}

double xmltree_element_getattribute_float(_xmltree_node *x, symbol *name)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    return a ? xmltree_node_getnodevalue_float(&a->node) : 0.0;
}

kiv_err xmltree_element_setattribute_sym(_xmltree_node *x, symbol *name, symbol *value)
{
    // A single value goes through the array form as an array of one. The address of the parameter
    // is good enough, since the value is turned into an atom before the call returns.
    return xmltree_element_setattribute_sym_array(x, name, 1, &value);
}

kiv_err xmltree_element_setattribute_long(_xmltree_node *x, symbol *name, atom_long value)
{
    return xmltree_element_setattribute_long_array(x, name, 1, &value);
}

kiv_err xmltree_element_setattribute_float(_xmltree_node *x, symbol *name, double value)
{
    return xmltree_element_setattribute_float_array(x, name, 1, &value);
}

long xmltree_element_getattribute_sym_array(_xmltree_node *x, symbol *name, long capacity,
                                            symbol **out)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    // Answers the full number of atoms, which can exceed the capacity; 0 stands for a missing
    // attribute as well as for one without a value.
    return a ? xmltree_node_getnodevalue_sym_array(&a->node, capacity, out) : 0;
}

long xmltree_element_getattribute_long_array(_xmltree_node *x, symbol *name, long capacity,
                                             atom_long *out)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    return a ? xmltree_node_getnodevalue_long_array(&a->node, capacity, out) : 0;
}

long xmltree_element_getattribute_float_array(_xmltree_node *x, symbol *name, long capacity,
                                              double *out)
{
    _xmltree_attribute *a = x && name ? find_attribute(x, name) : nullptr;
    return a ? xmltree_node_getnodevalue_float_array(&a->node, capacity, out) : 0;
}

kiv_err xmltree_element_setattribute_sym_array(_xmltree_node *x, symbol *name, long count,
                                               symbol **values)
{
    std::vector<atom> atoms;
    // With count 0 the call below still makes a missing attribute, but leaves it without a value.
    if (!x || !name || set_array(count, values, atoms, atom_setsym) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_element_setattribute(x, name, static_cast<long>(atoms.size()), atoms.data());
}

kiv_err xmltree_element_setattribute_long_array(_xmltree_node *x, symbol *name, long count,
                                                atom_long *values)
{
    std::vector<atom> atoms;
    if (!x || !name || set_array(count, values, atoms, atom_setlong) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_element_setattribute(x, name, static_cast<long>(atoms.size()), atoms.data());
}

kiv_err xmltree_element_setattribute_float_array(_xmltree_node *x, symbol *name, long count,
                                                 double *values)
{
    std::vector<atom> atoms;
    if (!x || !name || set_array(count, values, atoms, atom_setfloat) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_element_setattribute(x, name, static_cast<long>(atoms.size()), atoms.data());
}

/* ------------------------------------------------------------ node values */

kiv_err xmltree_node_nodevalue(_xmltree_node *x, void *, long ac, atom *av)
{
    if (!x)
        return KIV_ERR_GENERIC;
    // No atoms means no value: the node is cleared and the call succeeds.
    if (ac <= 0 || !av) {
        clear_value(x);
        return KIV_ERR_NONE;
    }
    // Copied before the old value goes: the atoms may be that value.
    auto *copy = static_cast<atom *>(sysmem_newptr(static_cast<long>(ac * sizeof(atom))));
    if (copy)
        std::memcpy(copy, av, static_cast<size_t>(ac) * sizeof(atom));
    // Happens whether or not the copy worked, so after an out-of-memory error the node has no
    // value at all.
    clear_value(x);
    if (!copy)
        return KIV_ERR_OUT_OF_MEM;
    x->value = copy;
    x->valuecount = ac;
    x->valuekind = XMLTREE_VALUE_ATOMS;
    return KIV_ERR_NONE;
}

kiv_err xmltree_node_getnodevalue(_xmltree_node *x, void *, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_GENERIC;
    // Two ways to call: with *ac above 0 and *av set, the caller's array is filled; otherwise a
    // new block is made, which the caller frees with sysmem_freeptr.
    long count = 0;
    atom *made = nullptr;
    const atom *src = nullptr;
    if (x->valuekind == XMLTREE_VALUE_TEXT) {
        // A text value is parsed anew on each read and the atoms are not kept in the node. Count 0
        // and a null pointer ask for a new block.
        kiv_err err = xmltree_text_toatoms(x->valuestring, &count, &made);
        if (err != KIV_ERR_NONE)
            return err;
        src = made;
    } else if (x->valuekind == XMLTREE_VALUE_ATOMS) {
        count = x->valuecount;
        src = x->value;
    }
    kiv_err err = KIV_ERR_NONE;
    if (*ac > 0 && *av) {
        // An array too small is no error: with 5 atoms and *ac 3, the first 3 are copied and *ac
        // stays 3, so a full array may mean that more was there.
        const long n = count < *ac ? count : *ac;
        // Without a value src is null, which memcpy must not be given.
        if (n > 0)
            std::memcpy(*av, src, static_cast<size_t>(n) * sizeof(atom));
        *ac = n;
    } else if (count <= 0) {
        *ac = 0;
        *av = nullptr;
    } else if (made) {
        *ac = count;
        *av = made;
        // The parsed block now belongs to the caller; cleared so that the release at the end does
        // not take it back.
        made = nullptr;
    } else if (auto *copy =
                   static_cast<atom *>(sysmem_newptr(static_cast<long>(count * sizeof(atom))))) {
        // Stored atoms are copied and not handed out, because the next set on the node frees them.
        std::memcpy(copy, src, static_cast<size_t>(count) * sizeof(atom));
        *ac = count;
        *av = copy;
    } else {
        *ac = 0;
        err = KIV_ERR_OUT_OF_MEM;
    }
    sysmem_freeptr(made);
    return err;
}

kiv_err xmltree_node_setnodevalasstring(_xmltree_node *x, const char *text)
{
    if (!x)
        return KIV_ERR_GENERIC;
    // Null removes the value, while an empty string is kept as a text value that parses to no
    // atoms.
    if (!text) {
        clear_value(x);
        return KIV_ERR_NONE;
    }
    // Copied before the old value goes: the text may be that value.
    const size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
    if (copy)
        std::memcpy(copy, text, n + 1);
    clear_value(x);
    if (!copy)
        return KIV_ERR_OUT_OF_MEM;
    x->valuestring = copy;
    x->valuekind = XMLTREE_VALUE_TEXT;
    return KIV_ERR_NONE;
}

kiv_err xmltree_node_getnodevalasstring(_xmltree_node *x, long *size, char **text)
{
    if (!x || !size || !text)
        return KIV_ERR_GENERIC;
    const std::string s = value_text(x);
    // The size counts the terminating zero both ways. For "hello" and *size 4, three bytes and the
    // zero are written, the caller sees "hel" and *size stays 4.
    if (*size > 0 && *text) {
        const size_t n = s.size() < static_cast<size_t>(*size - 1) ? s.size()
                                                                  : static_cast<size_t>(*size - 1);
        std::memcpy(*text, s.data(), n);
        (*text)[n] = 0;
        *size = static_cast<long>(n + 1);
        return KIV_ERR_NONE;
    }
    // Even an empty value gives a block, one byte holding the zero with *size 1, unlike
    // xmltree_node_getnodevalue, which answers null for no atoms.
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(s.size() + 1)));
    if (!copy)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(copy, s.c_str(), s.size() + 1);
    *text = copy;
    *size = static_cast<long>(s.size() + 1);
    return KIV_ERR_NONE;
}

kiv_err xmltree_node_nodevalue_clear(_xmltree_node *x)
{
    if (x)
        clear_value(x);
    return KIV_ERR_NONE;
}

symbol *xmltree_node_getnodevalue_sym(_xmltree_node *x)
{
    // Serves as the default: the array getter writes nothing when the node is null or has no
    // value. The number getters below start from zero for the same reason.
    symbol *s = syms().empty;
    xmltree_node_getnodevalue_sym_array(x, 1, &s);
    return s ? s : syms().empty;
}

atom_long xmltree_node_getnodevalue_long(_xmltree_node *x)
{
    atom_long v = 0;
    xmltree_node_getnodevalue_long_array(x, 1, &v);
    return v;
}

double xmltree_node_getnodevalue_float(_xmltree_node *x)
{
    double v = 0.0;
    xmltree_node_getnodevalue_float_array(x, 1, &v);
    return v;
}

kiv_err xmltree_node_nodevalue_sym(_xmltree_node *x, symbol *value)
{
    return xmltree_node_nodevalue_sym_array(x, 1, &value);
}

kiv_err xmltree_node_nodevalue_long(_xmltree_node *x, atom_long value)
{
    return xmltree_node_nodevalue_long_array(x, 1, &value);
}

kiv_err xmltree_node_nodevalue_float(_xmltree_node *x, double value)
{
    return xmltree_node_nodevalue_float_array(x, 1, &value);
}

long xmltree_node_getnodevalue_sym_array(_xmltree_node *x, long capacity, symbol **out)
{
    return get_array(x, capacity, out, [](const atom *a) { return atom_getsym(a); });
}

long xmltree_node_getnodevalue_long_array(_xmltree_node *x, long capacity, atom_long *out)
{
    return get_array(x, capacity, out, [](const atom *a) { return atom_getlong(a); });
}

long xmltree_node_getnodevalue_float_array(_xmltree_node *x, long capacity, double *out)
{
    // The cast makes the result match the double array whatever floating type atom_getfloat
    // answers.
    return get_array(x, capacity, out,
                     [](const atom *a) { return static_cast<double>(atom_getfloat(a)); });
}

kiv_err xmltree_node_nodevalue_sym_array(_xmltree_node *x, long count, symbol **values)
{
    std::vector<atom> atoms;
    // The atoms live only in this vector; that is enough, as xmltree_node_nodevalue makes its own
    // copy.
    if (!x || set_array(count, values, atoms, atom_setsym) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_node_nodevalue(x, nullptr, static_cast<long>(atoms.size()), atoms.data());
}

kiv_err xmltree_node_nodevalue_long_array(_xmltree_node *x, long count, atom_long *values)
{
    std::vector<atom> atoms;
    if (!x || set_array(count, values, atoms, atom_setlong) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_node_nodevalue(x, nullptr, static_cast<long>(atoms.size()), atoms.data());
}

kiv_err xmltree_node_nodevalue_float_array(_xmltree_node *x, long count, double *values)
{
    std::vector<atom> atoms;
    if (!x || set_array(count, values, atoms, atom_setfloat) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return xmltree_node_nodevalue(x, nullptr, static_cast<long>(atoms.size()), atoms.data());
}

kiv_err xmltree_text_toatoms(const char *text, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // Decided before *ac and *av are overwritten. It also sets the limit: the smaller of the
    // caller's array and XMLTREE_VALUE_ATOMS_MAX, or the latter alone for a new block.
    const bool caller_array = *ac > 0 && *av;
    const long capacity = caller_array && *ac < XMLTREE_VALUE_ATOMS_MAX ? *ac
                                                                        : XMLTREE_VALUE_ATOMS_MAX;
    std::vector<atom> atoms;
    if (text && *text) {
        // readatom needs 32768 bytes to work in; a vector keeps them off the stack.
        std::vector<char> scratch(READATOM_BUFSIZE);
        char *p = const_cast<char *>(text);
        long pos = 0;
        const long len = static_cast<long>(std::strlen(text));
        atom a;
        // The room is tested before reading, so no atom is read and then lost. The loop ends when
        // readatom finds nothing more. As readatom follows the process-wide reader switch, the
        // same text can give different atoms while the older reader is selected.
        while (static_cast<long>(atoms.size()) < capacity &&
               readatom(scratch.data(), &p, &pos, len, &a))
            atoms.push_back(a);
    }
    // The caller's array stays in use even when nothing was read: *ac becomes 0 and *av is left as
    // it is.
    if (caller_array) {
        if (!atoms.empty())
            std::memcpy(*av, atoms.data(), atoms.size() * sizeof(atom));
        *ac = static_cast<long>(atoms.size());
        return KIV_ERR_NONE;
    }
    *ac = 0;
    *av = nullptr;
    // An empty or blank text is a success with count 0 and a null pointer, both set just above.
    if (atoms.empty())
        return KIV_ERR_NONE;
    auto *out = static_cast<atom *>(sysmem_newptr(static_cast<long>(atoms.size() * sizeof(atom))));
    if (!out)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(out, atoms.data(), atoms.size() * sizeof(atom));
    *ac = static_cast<long>(atoms.size());
    *av = out;
    return KIV_ERR_NONE;
}

/* ---------------------------------------------------------- character data */

kiv_err xmltree_charnode_appenddata(_xmltree_charnode *x, const char *text)
{
    // Null is tested here because the length is read before splice can test for it; the functions
    // below pass x on and leave that to splice.
    return x ? splice(x, x->length, 0, text) : static_cast<kiv_err>(KIV_ERR_GENERIC);
}

kiv_err xmltree_charnode_insertdata(_xmltree_charnode *x, long offset, const char *text)
{
    // Count 0 replaces nothing, so the text is pushed in at the offset; an offset beyond the end
    // appends it.
    return splice(x, offset, 0, text);
}

kiv_err xmltree_charnode_deletedata(_xmltree_charnode *x, long offset, long count)
{
    // A null text adds nothing, which leaves just the removal.
    return splice(x, offset, count, nullptr);
}

kiv_err xmltree_charnode_replacedata(_xmltree_charnode *x, long offset, long count,
                                     const char *text)
{
    return splice(x, offset, count, text);
}

char *xmltree_charnode_substringdata(_xmltree_charnode *x, long offset, long count)
{
    if (!x || !x->data)
        return nullptr;
    const long length = x->length;
    // The same limits as in splice: with 5 bytes, offset 3 and count 10 give the last 2. Offsets
    // count bytes, so in UTF-8 data a range can cut through a character. An empty range gives an
    // empty string, while a node without data gives null.
    offset = offset < 0 ? 0 : (offset > length ? length : offset);
    count = count < 0 ? 0 : (count > length - offset ? length - offset : count);
    auto *out = static_cast<char *>(sysmem_newptr(count + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, x->data + offset, static_cast<size_t>(count));
    out[count] = 0;
    return out;
}

long xmltree_text_splittext(_xmltree_charnode *)
{
    return 0;
}

long xmltree_cdata_splittext(_xmltree_charnode *)
{
    return 0;
}

} // extern "C"
