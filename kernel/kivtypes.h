/*
 * The plain records every part of Kiv and every loadable external sees:
 * symbols, atoms, the object header, message-list entries and the class
 * record. Field order and sizes are part of the external interface and must
 * not change.
 */
#ifndef KIV_KERNEL_KIVTYPES_H
#define KIV_KERNEL_KIVTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t atom_long;   /* the integer of an atom */
typedef double atom_float;   /* the float of an atom */
typedef intptr_t ptr_int;    /* an integer as wide as a pointer */
typedef long kiv_err;        /* error code: 0 or one of the KIV_ERR_ values */

/* Results of kernel functions. */
enum {
    KIV_ERR_NONE = 0,
    KIV_ERR_GENERIC = -1,    /* general failure or missing entry */
    KIV_ERR_INVALID_PTR = -2,/* null or invalid argument */
    KIV_ERR_DUPLICATE = -3,  /* duplicate registration */
    KIV_ERR_OUT_OF_MEM = -4  /* memory could not be had */
};

/* An interned name: one record per distinct text, never freed or moved,
 * compared by address. "thing" is the process-wide binding of the name. */
typedef struct symbol {
    const char *name;
    void *thing;
} symbol;

/* Atom type codes. */
enum {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_SEMI = 10,
    A_COMMA = 11,
    A_DOLLAR = 12,
    A_DOLLSYM = 13
};

/* Method argument codes (one byte each, a list ends with A_END). */
enum {
    A_END = 0,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9,
    A_GIMMEBACK = 14
};

typedef union atom_word {
    atom_long integer;
    atom_float real;
    struct symbol *sym;
    struct object *obj;
} atom_word;

/* A typed value: 16 bytes, a 16-bit type code and one 8-byte word. */
typedef struct atom {
    short type;
    atom_word value;
} atom;

/* A method: called with the receiver first, then its arguments. */
typedef void *(*method)(void *, ...);

/* One entry of a class's message list. In the first entry of a list, name
 * holds the class record and codes the word 0x6f626578 ("obex"). */
typedef struct messlist {
    struct symbol *name;
    method fn;
    char codes[8];
} messlist;

/* The header every kernel object begins with. Tiny classes have only the
 * first two words. */
typedef struct object {
    struct messlist *messlist;  /* entry 1 of the class's message list */
    ptr_int magic;              /* OB_MAGIC while alive, 0 once freed */
    struct inlet *inlets;       /* first inlet, or the extension container */
    struct outlet *outlets;     /* first outlet */
} object;

struct _hashtab;

/* Class flags (kivclass.flags). */
enum {
    CLASS_FLAG_BOX = 0x1,               /* registered in "box" */
    CLASS_FLAG_NEWDICTIONARY = 0x4,     /* constructor takes one dictionary */
    CLASS_FLAG_METHOD_OBJECTS_ONLY = 0x8, /* methods kept only as method objects */
    CLASS_FLAG_UI = 0x10,               /* interface class */
    CLASS_FLAG_ALIAS = 0x20,            /* copy or alias record */
    CLASS_FLAG_DO_NOT_PARSE_ATTR_ARGS = 0x80, /* "stdargs" gets every argument */
    CLASS_FLAG_NOZERO = 0x100,          /* instances not zero-filled */
    CLASS_FLAG_NOATTRIBUTES = 0x10000,  /* no attribute messages */
    CLASS_FLAG_PARAMETER = 0x40000,     /* parameter support */
    CLASS_FLAG_RETYPEABLE = 0x80000,    /* retyping keeps the object */
    CLASS_FLAG_OBJECT_METHOD = 0x100000 /* per-object methods first */
};

/* The class record. Field order and sizes are seen by externals. */
typedef struct kivclass {
    struct symbol *name;             /* class name */
    void *reserved0;                 /* null */
    method free_method;              /* free method, or null */
    int64_t size;                    /* instance bytes, header included */
    char tiny;                       /* instances have only two header words */
    char noinlet;                    /* set by class_noinlet */
    struct symbol *filename;         /* class name, or bundle name */
    messlist constructor;            /* constructor entry */
    method menu_function;            /* kept as given, unused */
    int64_t flags;                   /* CLASS_FLAG_ bits */
    int64_t messcount;               /* entries of messages, first and end included */
    messlist *messages;              /* the message list */
    struct _hashtab *attributes;     /* name -> attribute object, or null */
    struct _hashtab *extras;         /* named extras, or null */
    int64_t obexoffset;              /* >0 store pointer offset, 0 inlet list, <0 none */
    struct _hashtab *method_cache;   /* method cache: the "methods" extra after registration */
    void *reserved1;                 /* null */
    method attr_gettarget;           /* 0 not looked up, -1 none */
    void *reserved2;                 /* null */
    struct kivclass *superclass;     /* base class, or null */
} kivclass;

#define OB_MAGIC ((ptr_int)0x68cebd9b)
#define KIV_CLASS_WORD ((int64_t)0x6f626578) /* "obex" */

#ifdef __cplusplus
}
#endif

#endif
