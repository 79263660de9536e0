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

typedef union word {
    atom_long w_long;
    atom_float w_float;
    struct symbol *w_sym;
    struct object *w_obj;
} word;

/* A typed value: 16 bytes, a 16-bit type code and one 8-byte word. */
typedef struct atom {
    short a_type;
    word a_w;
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

#define OB_MAGIC ((ptr_int)0x68cebd9b)
#define KIV_CLASS_WORD ((int64_t)0x6f626578) /* "obex" */

#ifdef __cplusplus
}
#endif

#endif
