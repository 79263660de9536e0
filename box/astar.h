/*
 * A small A* search over a grid of cells, the "astar" class of "nobox"
 * (constructor and methods called directly only). Its owner object may
 * supply the costs: a method "movementcost" called as
 * (search, node, x, y, direction) and a method "heuristiccost" as
 * (search, x, y), each answering a long; without them the defaults below
 * count. The cord router uses it; it is offered to externals too.
 *
 * The open set is a binary heap ordered by total cost and, among equal
 * totals, newest first; the open and closed tables are hash maps keyed by
 * the whole 64-bit cell. A search gives up when its time budget (monotonic
 * clock, tested before each node is closed) has passed. Main thread, or
 * any one thread at a time.
 */
#ifndef KIV_BOX_ASTAR_H
#define KIV_BOX_ASTAR_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A node of the search ("astarnode" in "nobox"): zeroed when made. */
typedef struct _astarnode {
    object n_ob;
    struct _astarnode *n_parent;   /* null for the start */
    atom_long n_direction;         /* 0..7 (below) by which it was reached */
    atom_long n_x, n_y;            /* its cell */
    atom_long n_f, n_g, n_h;       /* total cost, cost so far, estimate */
} _astarnode;

/* A search. The open list and tables are the search's own structures. */
typedef struct _astar {
    object a_ob;
    object *a_owner;
    void *a_open;                  /* open set: the heap */
    void *a_opentable;             /* open set by cell */
    void *a_closedtable;           /* closed set by cell */
    atom_long a_startx, a_starty;
    atom_long a_goalx, a_goaly;
    atom_long a_orthogonal;        /* non-zero: the four directions 1, 3, 5, 7 only */
    atom_long a_budget;            /* milliseconds */
} _astar;

/* Neighbour directions: 0 (-1,-1), 1 (0,-1), 2 (1,-1), 3 (1,0), 4 (1,1),
 * 5 (0,1), 6 (-1,1), 7 (-1,0); x grows rightwards and y downwards. */

/* Registers both classes (once). 0, or -1. */
long astar_initclass(void);
long astarnode_initclass(void);

/* A search with the owner (may be null) and budget in milliseconds; free
 * it with object_free. Null when it cannot be made. */
_astar *astar_new(object *owner, atom_long budget);

/* 0 when the goal was reached, -1 when the open set ran dry or the budget
 * ran out. A step into the goal cell costs nothing. */
long astar_process(_astar *x, atom_long startx, atom_long starty, atom_long goalx,
                   atom_long goaly);

/* The path from the start to the goal as *count cells (x, y pairs) in a
 * new block the caller frees with sysmem_freeptr; count 0 and no block
 * when the goal was not reached. */
long astar_getpath(_astar *x, long *count, atom_long **cells);

/* The class's free method: releases the nodes and tables. */
void astar_free(_astar *x);

/* The default costs: 14 a diagonal step, 10 per orthogonal cell; the
 * estimate 10 per cell of Manhattan distance to the goal. */
long astar_movementcost(_astar *x, _astarnode *node, atom_long cx, atom_long cy);
long astar_heuristiccost(_astar *x, atom_long cx, atom_long cy);

#ifdef __cplusplus
}
#endif

#endif
