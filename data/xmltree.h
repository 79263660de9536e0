/*
 * The XML tree: a small document object model made of kernel objects, so
 * that externals and the documentation tools can read, inspect, change and
 * write XML files. Six "nobox" classes make the tree: xmltree_document,
 * xmltree_element, xmltree_attribute, xmltree_text, xmltree_comment and
 * xmltree_cdata. Their operations follow the DOM Level 1 Core names and
 * are also messages of the classes (direct calls only, except "read",
 * "write" and "print").
 *
 * Ownership. A node owns its children and its attributes: removing,
 * replacing or freeing frees them. A node appended or inserted under
 * another parent (or an attribute set on another element) is first taken
 * out of the place it held, so every node is freed exactly once. Nodes
 * made by the document's create functions belong to the caller until they
 * are put into the tree.
 *
 * Values. A node value is held either as atoms or as text; either form
 * reads back as the other (text is split with the message-text
 * tokenizer). Character-data nodes (text, comment, CDATA) hold their data
 * as UTF-8 text; offsets and counts are bytes.
 *
 * Threads. Child operations run inside the global critical region, so one
 * thread's change of a child list is atomic against another's; attribute
 * lists and values take no lock. Reading and writing files belong to the
 * main thread (the dialogs).
 */
#ifndef KIV_DATA_XMLTREE_H
#define KIV_DATA_XMLTREE_H

#include "kernel/kivtypes.h"
#include "data/linklist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most values the array setters and the text-to-atoms conversion
 * produce. */
#define XMLTREE_VALUE_ATOMS_MAX 2048
/* Size of the buffer of xmltree_atoms_totext: at most 8191 characters. */
#define XMLTREE_ATOMTEXT_SIZE 8192
/* A printed line (xmltree_node_print) holds at most 1023 characters, an
 * attribute value in it at most 1023. */
#define XMLTREE_PRINTLINE_SIZE 1024

/* Value kinds (xmltree_node.valuekind). */
enum { XMLTREE_VALUE_NONE = 0, XMLTREE_VALUE_ATOMS = 1, XMLTREE_VALUE_TEXT = 2 };

/* The fields every node begins with. Field order is seen by externals.
 * A node inside a tree is freed through its parent (removechild and the
 * like), never directly. */
typedef struct _xmltree_node {
    object ob;
    symbol *name;                  /* tag or attribute name; "text", "comment",
                                      "cdata"; the empty symbol for a document */
    atom *value;                   /* value atoms (owned), kind 1 */
    long valuecount;
    char *valuestring;             /* value text (owned), kind 2 */
    symbol *type;                  /* "document", "element", "attribute",
                                      "text", "comment" or "cdata" */
    struct _xmltree_node *parent;  /* none for a document or a detached node;
                                      an attribute's element */
    _linklist *childnodes;         /* made with the first child; owns them */
    struct _xmltree_node *firstchild;
    struct _xmltree_node *lastchild;
    struct _xmltree_node *previoussibling;
    struct _xmltree_node *nextsibling;
    _linklist *attributes;         /* made with the first attribute; owns them */
    struct _xmltree_node *ownerdocument;
    char valuekind;                /* XMLTREE_VALUE_ */
} _xmltree_node;

/* Text, comment and CDATA nodes. */
typedef struct _xmltree_charnode {
    _xmltree_node node;
    long length;                   /* bytes of data */
    char *data;                    /* owned, length bytes and a zero; null when empty */
} _xmltree_charnode;

typedef struct _xmltree_attribute {
    _xmltree_node node;
    long specified;                /* 1 for attributes read from a file */
} _xmltree_attribute;

typedef struct _xmltree_document {
    _xmltree_node node;
    symbol *filename;
    short path;
    _xmltree_node *current;        /* the node being built during a parse */
    long depth;                    /* nesting depth during a parse */
    char header;                   /* 1: write the XML declaration */
    symbol *encoding;              /* "utf-8" by default */
    char pi;                       /* 1: write the processing instruction */
    symbol *pitarget;
    symbol *pidata;
    object *converter;             /* owned; only around a write */
} _xmltree_document;

typedef _xmltree_node _xmltree_element;
typedef _xmltree_charnode _xmltree_text;
typedef _xmltree_charnode _xmltree_comment;
typedef _xmltree_charnode _xmltree_cdata;

/* Collector of xml_textslurp. */
typedef struct xml_textslurp_collector {
    char *buffer;
    long capacity;                 /* bytes of buffer, the zero included */
    long used;                     /* bytes of text held */
} xml_textslurp_collector;

/* ------------------------------------------------ classes, constructors */

/* Makes the type symbols and registers the six classes in "nobox". A
 * kernel start-up step; later calls do nothing. 0, or -1 when a class
 * cannot be made. */
kiv_err xmltree_init(void);

/* Empty nodes of each class (the name and type of their kind). Null when
 * memory fails or before xmltree_init. Free with object_free. */
_xmltree_document *xmltree_document_new(void);
_xmltree_node *xmltree_element_new(void);
_xmltree_attribute *xmltree_attribute_new(void);
_xmltree_charnode *xmltree_text_new(void);
_xmltree_charnode *xmltree_comment_new(void);
_xmltree_charnode *xmltree_cdata_new(void);

/* Reset a node's fields to empty with the given type symbol (nothing is
 * freed: for nodes just allocated). */
void xmltree_node_new(_xmltree_node *x, symbol *type);
void xmltree_charnode_new(_xmltree_charnode *x, symbol *type);

/* The free methods: children, attributes, value and data. Called by
 * freeobject; do not call them directly. */
void xmltree_node_free(_xmltree_node *x);
void xmltree_charnode_free(_xmltree_charnode *x);
void xmltree_document_free(_xmltree_document *x);

/* New nodes owned by the document (not yet in the tree); character nodes
 * start with a copy of the text when one is given. Null for a null
 * document or when memory fails. */
_xmltree_node *xmltree_document_createelement(_xmltree_document *d, symbol *tagname);
_xmltree_attribute *xmltree_document_createattribute(_xmltree_document *d, symbol *name);
_xmltree_charnode *xmltree_document_createtextnode(_xmltree_document *d, const char *text);
_xmltree_charnode *xmltree_document_createcomment(_xmltree_document *d, const char *text);
_xmltree_charnode *xmltree_document_createcdatasection(_xmltree_document *d, const char *text);

/* With "utf-8", "utf-16", "iso-8859-1" or "us-ascii" the document gets an
 * XML declaration of that encoding; any other symbol clears the header and
 * sets "utf-8". 0. */
kiv_err xmltree_document_createheader(_xmltree_document *d, symbol *encoding);

/* Sets the document's one processing instruction ("<?target data?>"). 0. */
kiv_err xmltree_document_createprocessinginstruction(_xmltree_document *d, symbol *target,
                                                     symbol *data);

/* ------------------------------------------------------ tree operations
 * Parent first. -1 for a missing parent or child. */

/* Appends the child (taken out of its former place first): parent,
 * siblings, first and last child are set; its owner document becomes the
 * parent's (or the parent itself for a document). -1 too when the child
 * is the parent or one of its ancestors. */
long xmltree_node_appendchild(_xmltree_node *x, _xmltree_node *child);

/* Inserts the child before the reference child, or first when the
 * reference is null or no child of x. As appendchild otherwise; inserting
 * a child before itself changes nothing. */
long xmltree_node_insertbefore(_xmltree_node *x, _xmltree_node *child, _xmltree_node *ref);

/* Puts newchild in oldchild's place and frees oldchild. -1 when x has no
 * children, either node is missing or oldchild is not a child of x (the
 * new child then stays the caller's and nothing changes). Replacing a
 * child by itself changes nothing. */
long xmltree_node_replacechild(_xmltree_node *x, _xmltree_node *newchild,
                               _xmltree_node *oldchild);

/* Removes and frees the child. -1 when x has no children or the child is
 * not one of them. */
long xmltree_node_removechild(_xmltree_node *x, _xmltree_node *child);

/* Frees every child; x then has no child list. 0. */
long xmltree_node_removeallchildren(_xmltree_node *x);

/* 1 when x has children, else 0. */
long xmltree_node_haschildnodes(_xmltree_node *x);

/* Sorts the children with the list sort (compare as linklist_sort takes
 * it); the sibling fields and first and last child follow the new order.
 * -1 when there are no children. */
long xmltree_node_sortchildlist(_xmltree_node *x, long (*compare)(void *a, void *b));

/* Does nothing; 0. */
long xmltree_node_clonenode(_xmltree_node *x);

/* Every node at or below x (depth first, parents first) whose name is the
 * symbol, in a new list that does not own them (free it with object_free);
 * null when none matches. Text nodes match "text". */
_linklist *xmltree_document_getelementsbytagname(_xmltree_node *x, symbol *name);
_linklist *xmltree_element_getelementsbytagname(_xmltree_node *x, symbol *name);

/* List search functions: 1 when the node's name is the symbol. */
long xmltree_attr_symcompare(void *node, void *name);
long xmltree_element_symcompare(void *node, void *name);

/* ------------------------------------------------- attributes of elements */

/* The named attribute's value as atoms (count-and-array convention). -1
 * when the element or attribute is missing. */
kiv_err xmltree_element_getattribute(_xmltree_node *x, symbol *name, long *ac, atom **av);

/* Sets the named attribute's value, making the attribute (owned by the
 * element's document) when it does not exist. 0, or -1 for a missing
 * element or name or when memory fails. */
kiv_err xmltree_element_setattribute(_xmltree_node *x, symbol *name, long ac, atom *av);

/* Removes and frees it; -1 when absent. */
kiv_err xmltree_element_removeattribute(_xmltree_node *x, symbol *name);

/* The attribute node, or null. */
_xmltree_attribute *xmltree_element_getattributenode(_xmltree_node *x, symbol *name);

/* Appends the attribute (taken from the element that held it), removing
 * and freeing the element's attribute of the same name first; an
 * attribute the element already holds stays as it is. 0; -1 for missing
 * arguments or when memory fails. */
kiv_err xmltree_element_setattributenode(_xmltree_node *x, _xmltree_attribute *attr);

/* Removes and frees the element's attribute of the same name as attr
 * (attr itself when it is that one). -1 when there is none. */
kiv_err xmltree_element_removeattributenode(_xmltree_node *x, _xmltree_attribute *attr);

/* Typed forms: the first value as a symbol, integer or float (the empty
 * symbol, 0 or 0.0 when absent); a one-atom value; up to capacity values
 * (answering the attribute's full count, 0 when absent); count values (at
 * most XMLTREE_VALUE_ATOMS_MAX). Setters answer -1 for a missing element
 * or name. */
symbol *xmltree_element_getattribute_sym(_xmltree_node *x, symbol *name);
atom_long xmltree_element_getattribute_long(_xmltree_node *x, symbol *name);
double xmltree_element_getattribute_float(_xmltree_node *x, symbol *name);
kiv_err xmltree_element_setattribute_sym(_xmltree_node *x, symbol *name, symbol *value);
kiv_err xmltree_element_setattribute_long(_xmltree_node *x, symbol *name, atom_long value);
kiv_err xmltree_element_setattribute_float(_xmltree_node *x, symbol *name, double value);
long xmltree_element_getattribute_sym_array(_xmltree_node *x, symbol *name, long capacity,
                                            symbol **out);
long xmltree_element_getattribute_long_array(_xmltree_node *x, symbol *name, long capacity,
                                             atom_long *out);
long xmltree_element_getattribute_float_array(_xmltree_node *x, symbol *name, long capacity,
                                              double *out);
kiv_err xmltree_element_setattribute_sym_array(_xmltree_node *x, symbol *name, long count,
                                               symbol **values);
kiv_err xmltree_element_setattribute_long_array(_xmltree_node *x, symbol *name, long count,
                                                atom_long *values);
kiv_err xmltree_element_setattribute_float_array(_xmltree_node *x, symbol *name, long count,
                                                 double *values);

/* ------------------------------------------------------------ node values
 * The unused second argument makes the atom forms the accessors of the
 * attribute "nodevalue". */

/* ("setnodevalueasatoms") The value becomes a copy of the atoms (which may
 * be the node's own value, or part of it); no atoms empty it. 0; -1 for a missing node; -4 when memory fails (the value is
 * then empty). */
kiv_err xmltree_node_nodevalue(_xmltree_node *x, void *unused, long ac, atom *av);

/* ("getnodevalueasatoms") The value as atoms: text is split with the
 * message-text tokenizer (at most XMLTREE_VALUE_ATOMS_MAX atoms). With a
 * non-zero *ac and an array at most *ac atoms are written; otherwise a new
 * array is allocated (none for no atoms) that the caller frees with
 * sysmem_freeptr. *ac is the number written. 0; -1 for a missing node or
 * out-argument; -4 when memory fails. */
kiv_err xmltree_node_getnodevalue(_xmltree_node *x, void *unused, long *ac, atom **av);

/* ("setnodevalueasstring") The value becomes a copy of the text (which may
 * be the node's own value text). 0; -1
 * for a missing node; -4 when memory fails. */
kiv_err xmltree_node_setnodevalasstring(_xmltree_node *x, const char *text);

/* ("getnodevalueasstring") The value as text (atoms as xmltree_atoms_totext
 * writes them; the empty text for no value). With a buffer and a non-zero
 * *size at most *size-1 bytes and a zero are written and *size set to the
 * bytes written; otherwise a new block (sysmem_freeptr) and *size the
 * length plus one. 0; -1 for a missing node or out-argument; -4 when
 * memory fails. */
kiv_err xmltree_node_getnodevalasstring(_xmltree_node *x, long *size, char **text);

/* Empties the value. 0. */
kiv_err xmltree_node_nodevalue_clear(_xmltree_node *x);

/* Typed forms as those of the element attributes. */
symbol *xmltree_node_getnodevalue_sym(_xmltree_node *x);
atom_long xmltree_node_getnodevalue_long(_xmltree_node *x);
double xmltree_node_getnodevalue_float(_xmltree_node *x);
kiv_err xmltree_node_nodevalue_sym(_xmltree_node *x, symbol *value);
kiv_err xmltree_node_nodevalue_long(_xmltree_node *x, atom_long value);
kiv_err xmltree_node_nodevalue_float(_xmltree_node *x, double value);
long xmltree_node_getnodevalue_sym_array(_xmltree_node *x, long capacity, symbol **out);
long xmltree_node_getnodevalue_long_array(_xmltree_node *x, long capacity, atom_long *out);
long xmltree_node_getnodevalue_float_array(_xmltree_node *x, long capacity, double *out);
kiv_err xmltree_node_nodevalue_sym_array(_xmltree_node *x, long count, symbol **values);
kiv_err xmltree_node_nodevalue_long_array(_xmltree_node *x, long count, atom_long *values);
kiv_err xmltree_node_nodevalue_float_array(_xmltree_node *x, long count, double *values);

/* ---------------------------------------------------------- character data
 * Offsets and counts are clamped to 0 .. length. -1 for a missing node,
 * -4 when memory fails (the data is then unchanged). */

kiv_err xmltree_charnode_appenddata(_xmltree_charnode *x, const char *text);
kiv_err xmltree_charnode_insertdata(_xmltree_charnode *x, long offset, const char *text);
/* Removes count bytes at the offset (up to the end); count <= 0 changes
 * nothing. */
kiv_err xmltree_charnode_deletedata(_xmltree_charnode *x, long offset, long count);
kiv_err xmltree_charnode_replacedata(_xmltree_charnode *x, long offset, long count,
                                     const char *text);
/* A new text (sysmem_freeptr) of at most count bytes from the offset; the
 * empty text for count <= 0; null when the node has no data. */
char *xmltree_charnode_substringdata(_xmltree_charnode *x, long offset, long count);
/* Do nothing; 0. */
long xmltree_text_splittext(_xmltree_charnode *x);
long xmltree_cdata_splittext(_xmltree_charnode *x);

/* ------------------------------------------------------ reading, writing */

/* ("read") With a symbol argument the file is looked up on the search
 * path, otherwise the open dialog asks. The document takes the file's
 * name and folder, its children are freed and the file is parsed. 0; -1
 * when the file is not found, the dialog is cancelled, the file cannot be
 * read or does not parse. Main thread. */
long xmltree_document_read(_xmltree_document *d, symbol *s, long ac, atom *av);

/* ("readbuffer") Parses length bytes; the nodes are appended to what the
 * document holds. As xmltree_document_parse. */
long xmltree_document_read_frombuffer(_xmltree_document *d, const char *text, long length);

/* Parses length bytes (in the encoding the text declares) into the
 * document; pathname names the source in error messages (null for a
 * buffer). 0; -1 after posting a parse error (the nodes made before it
 * stay); -4 when no parser can be made. */
long xmltree_document_parse(_xmltree_document *d, const char *text, long length,
                            const char *pathname);

/* ("write") Writes the document in its encoding: with a symbol argument
 * to the file of that name in the default folder, otherwise where the
 * save dialog says. The file is replaced whole or not at all. 0; -1 when
 * cancelled or the file cannot be written (posted). Main thread. */
long xmltree_document_write(_xmltree_document *d, symbol *s, long ac, atom *av);

/* The whole document's text, UTF-8, as "write" lays it out before the
 * conversion to the document's encoding, in a new block (sysmem_freeptr),
 * *length its bytes. Null for a null document or when memory fails. */
char *xmltree_document_totext(_xmltree_document *d, long *length);

/* Writes a node and its descendants at the depth (one tab a level) to an
 * open file (a sysfile, written through the file layer), converted by the
 * owner document's converter when it has one. 0, or the write's error. */
long xmltree_node_write(_xmltree_node *x, void *file, long depth);

/* Writes length bytes of UTF-8 text to the file through the converter of
 * the node's owner document (the node's own when it has no owner); *length
 * becomes the bytes written. 0, or the error. */
long xmltree_node_encode_and_write(_xmltree_node *x, void *file, long *length,
                                   const char *text);

/* Passes text through the document's converter when it has one: a new
 * block (sysmem_freeptr) in *converted and 0; without a converter
 * *converted is null and the answer 0; the converter's error otherwise. */
kiv_err xmltree_document_decode(_xmltree_document *d, const char *text, char **converted);

/* A new text (sysmem_freeptr) holding the XML declaration of the
 * document's encoding and two line feeds. */
kiv_err xmltree_document_gen_header(_xmltree_document *d, char **text);

/* ("print") Posts the tree: four blanks a level, element names and their
 * attributes; character data is not printed. */
void xmltree_document_print(_xmltree_document *d);
void xmltree_node_print(_xmltree_node *x, long depth);

/* A new text (sysmem_freeptr) with '"', '&', '<' and '>' replaced by their
 * entities and *length updated (the text's length on entry); null when no
 * character needs escaping. */
char *xmltree_convert_entities(const char *text, long *length);

/* The atoms as text: integers "%lld", floats "%f" without trailing zeros
 * (3.0 gives "3."), symbols their text, objects their class name (or
 * "pointer"), commas ", ", dollars "$n" and "$name", blanks between. out
 * holds XMLTREE_ATOMTEXT_SIZE bytes; the _n forms take the size. */
void xmltree_atoms_totext(char *out, long ac, const atom *av);
void xmltree_atoms_totext_n(char *out, long size, long ac, const atom *av);
/* Appends one atom's text (and its blank) to the text in out. */
void xmltree_appendatom(const atom *a, char *out);
void xmltree_appendatom_n(const atom *a, char *out, long size);

/* The atoms of the text (message-text tokenizer), count-and-array
 * convention, at most XMLTREE_VALUE_ATOMS_MAX. 0; -1 for null
 * out-arguments; -4 when memory fails. */
kiv_err xmltree_text_toatoms(const char *text, long *ac, atom **av);

/* For the documentation tools: adds a text node's data to the collector.
 * Text holding "TEXT_HERE" or only white space is skipped; otherwise the
 * text from its first non-blank character is added after one blank (when
 * the buffer holds text), '"' as '\'', runs of white space as one blank,
 * cut at the capacity and zero-terminated; used is updated. */
void xml_textslurp(_xmltree_node *x, xml_textslurp_collector *collector);

#ifdef __cplusplus
}
#endif

#endif
