/*
 * The expression language of the "expr" and "if" boxes: an expression is
 * compiled once, when its object is made, into a flat array of nodes in
 * prefix order, and evaluated against nine variables ($i1 ... $f9, $s...)
 * whenever a value is asked for. External objects compile and evaluate
 * expressions of their own through expr_new and expr_eval.
 *
 * Compiling may run on any thread (each compilation keeps its own lexer
 * position). An expression record is used by one thread at a time.
 */
#ifndef KIV_OBJECTS_EXPR_H
#define KIV_OBJECTS_EXPR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The variables an expression can name: $i1 ... $i9 (and $f, $s, $~). */
#define EX_VARIABLES 9

/* Kinds of a node. Tokens and compiled nodes share the form; the codes
 * appear in some error messages. */
enum {
    EX_END = 0,   /* end of the tokens or of the compiled expression */
    EX_INT = 1,   /* integer */
    EX_FLT = 2,   /* double */
    EX_OP = 3,    /* operator: precedence * 65536 + operator number */
    EX_STR = 4,   /* name (lexer only) */
    EX_TBL = 5,   /* table reference: the table's name */
    EX_FUNC = 6,  /* function reference */
    EX_SYM = 7,   /* symbol */
    EX_VSYM = 8,  /* "$sN" between double quotes: variable number */
    EX_LP = 9,    /* parenthesis group (matching only): link to ")" */
    EX_LB = 16,   /* bracket group (matching only): link to "]" */
    EX_II = 17,   /* $iN: zero-based variable number */
    EX_FI = 18,   /* $fN */
    EX_SI = 19,   /* $sN */
    EX_VI = 20    /* $~N */
};

struct ex_func;

/* A node: a 64-bit value and its kind. */
typedef struct ex_ex {
    union {
        atom_long integer; /* integers, operators, variable numbers */
        double real;
        symbol *sym;
        char *name;                 /* EX_STR: text the compiler owns */
        const struct ex_func *func; /* EX_FUNC */
        struct ex_ex *link;         /* EX_LP, EX_LB */
    } value;
    atom_long type;
} ex_ex;

/* An expression record: the object of an "expr" box, or what expr_new
 * makes (no inlets, no outlet). */
typedef struct expr {
    object ob;
    void *outlet;                     /* none when made by expr_new */
    ex_ex *expression;                /* owned compiled nodes; null until compiled */
    ex_ex variables[EX_VARIABLES];    /* values of $.1 ... $.9; kinds from the compiler */
    ex_ex result;                     /* the value of the last evaluation */
} expr;

/* The object of an "if" box. */
typedef struct ifthen {
    object ob;
    expr *condition;            /* owned */
    struct binbuf *thenmsg;     /* owned message buffer, or null */
    void *thenout;              /* where it goes, or null (none, or "send") */
    struct binbuf *elsemsg;     /* owned message buffer, or null */
    void *elseout;
    atom result;                /* the condition's value after the last evaluation */
    atom_long count;            /* the highest variable in use, at least 1 */
    char codes[EX_VARIABLES];   /* 0 unused, 1 $i, 2 $f, 3 $s, 4 $~ */
    atom variables[EX_VARIABLES];
} ifthen;

/* Start-up steps: make the classes "expr" and "if" and register them in
 * "box". Main thread; later calls do nothing. */
void expr_initclass(void);
void ifthen_initclass(void);

/* The class of expression records (made by expr_initclass on first use). */
kivclass *expr_getclass(void);

/* Compiles the atoms (as text, see the expr box) into a new record. On
 * success writes each variable's code into the type field of kinds[0..8]
 * (0 unused, 1 $i, 2 $f, 3 $s, 4 $~; values untouched) and answers the
 * record, which the caller frees with freeobject. On a compile failure
 * posts why and "bad expression %s", and answers null. Any thread. */
expr *expr_new(long ac, atom *av, atom *kinds);

/* Stores the first ac atoms into the variables whose kinds they fit
 * (others are ignored; variables at or past ac become the integer 0),
 * evaluates, and writes the value into *result (an integer, float or
 * symbol atom). 1 on success; 0 after posting why (not an expression
 * record, an evaluation error). */
long expr_eval(expr *x, long ac, atom *av, atom *result);

#ifdef __cplusplus
}
#endif

#endif
