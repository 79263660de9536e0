/*
 * Linked lists: the kernel's ordered container, a doubly linked list of
 * pointers (kernel objects or memory blocks) with its own plain mutex,
 * ownership flags that say whether the list releases what it holds, and a
 * deletion rule that makes it safe to remove elements while the list is
 * being walked.
 *
 * Every operation is also a message of the kernel class "linklist"
 * (callable only directly, through object_method). A list can be made and
 * used before linklist_initclass has run.
 *
 * Ownership flags (list flags, and per element through
 * linklist_objptrflags):
 *   0  kernel objects owned by the list: released with freeobject
 *   1  kernel objects not owned: never released
 *   2  opaque data: never released, never sent messages
 *   4  memory blocks owned by the list: released with sysmem_freeptr
 * Flag 1 or 2 in the list or in the element keeps the object; otherwise
 * list flag 4 chooses sysmem_freeptr over freeobject.
 *
 * Locking: every operation holds the list's mutex for its whole duration,
 * except on a read-only list, which takes none (linklist_readonly,
 * linklist_flags and linklist_getflags lock even then). The functions of
 * linklist_funall, linklist_funall_break, linklist_methodall,
 * linklist_prune and linklist_funindex, and the message of
 * linklist_methodindex, run with the mutex released and may add, remove and
 * reorder elements of the same list. The test and compare functions of
 * linklist_findfirst, linklist_findall, linklist_findfirst_hashkey,
 * linklist_insert_sorted, linklist_issorted and linklist_sort run with the
 * mutex held and must not touch the same list.
 *
 * Removal during an iteration: an element removed while an iteration runs
 * is unlinked and freed at once only when it is the element the running
 * iteration stands on and no other running iteration (nested or on another
 * thread) holds it; any other removed element has its object released at
 * once, stays linked but is skipped, is still counted by linklist_getsize,
 * and is freed when the outermost iteration ends. On a read-only list every
 * removal made during an iteration waits for its end. Objects are released
 * with the list unlocked (by every operation but linklistelem_free), so a
 * free method may use the list.
 *
 * Indexes are signed 64-bit, counted from 0 over all linked elements
 * (elements waiting to be freed included). A null list makes every
 * operation do nothing and answer -1, 0 or null as its result allows.
 */
#ifndef KIV_DATA_LINKLIST_H
#define KIV_DATA_LINKLIST_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _hashtab_entry;

/* Ownership flags of lists and elements. */
enum {
    LINKLIST_FLAG_OBJECTS = 0,  /* kernel objects owned by the list */
    LINKLIST_FLAG_NOFREE = 1,   /* kernel objects not owned */
    LINKLIST_FLAG_DATA = 2,     /* opaque data, not owned, no messages */
    LINKLIST_FLAG_MEMORY = 4    /* memory blocks owned by the list */
};

/* One element: five 64-bit words, zeroed when made. */
typedef struct linklistelem {
    void *thing;                 /* the stored pointer; null once deleted */
    struct linklistelem *next;
    struct linklistelem *prev;
    atom_long flags;             /* flag 1 or 2: the list never releases thing */
    atom_long marked;            /* 1: deleted during an iteration, waits to be freed */
} linklistelem;

struct linklist_walk;
struct linklist_held;

/* The list record. The fields up to needsweep keep this order and size. */
typedef struct _linklist {
    object ob;
    atom_long count;             /* linked elements, marked ones included */
    linklistelem *head;
    linklistelem *tail;
    atom_long readonly;          /* non-zero: no lock is taken */
    kiv_mutex mutex;     /* plain, non-recursive */
    linklistelem *cursor;        /* element last reached by next, prev or last */
    atom_long flags;             /* ownership flags */
    linklistelem *current;       /* element the innermost iteration stands on */
    int32_t depth;               /* running iterations; atomic add only */
    atom_long needsweep;         /* 1: marked elements wait for the sweep */
    /* Private to the list. */
    struct linklist_walk *walks; /* running iterations of a locked list */
    linklistelem *orphans;       /* chains cut off by a clear during iteration */
    struct linklist_held *held;  /* objects removed while a walk stood on them */
} _linklist;

/* A function called for each object: fn(object, argument). For
 * linklist_funall_break and linklist_funindex its result counts; elsewhere
 * it is ignored. */
typedef long (*linklist_fun)(void *object, void *arg);
/* A test: test(object, argument), true when non-zero. */
typedef long (*linklist_test)(void *object, void *arg);
/* A comparison: compare(a, b). */
typedef long (*linklist_cmp)(void *a, void *b);

/* ---------------------------------------------------------------- class */

/* Makes the class "linklist" with its messages and registers it in
 * "nobox" (the class namespaces must exist). Lists made before this call
 * become instances of the class. Kernel start-up, main thread, once; later
 * calls do nothing. 0, or -1 when the class cannot be made. */
long linklist_initclass(void);

/* ------------------------------------------------------- making, freeing */

/* A new empty list: flags 0, not read-only. Null when memory cannot be
 * had. Free with object_free (releases the objects per the flags) or
 * linklist_chuck (releases none). Any thread. A list made before
 * linklist_initclass is no object until then (object_free refuses it):
 * free such a list with linklist_clear and linklist_chuck. */
_linklist *linklist_new(void);

/* The class free method: linklist_clear, then frees the mutex. Called by
 * freeobject; do not call it directly. */
void linklist_free(_linklist *x);

/* Unlinks and frees every element without releasing any object, then
 * frees the list object. Not during an iteration of the list. */
void linklist_chuck(_linklist *x);

/* --------------------------------------------------------------- reading */

/* The count (0 for a null list). Takes no lock. */
atom_long linklist_getsize(_linklist *x);

/* The object at index, or null when the index is negative or past the
 * end. */
void *linklist_getindex(_linklist *x, atom_long index);

/* Index of the first element holding the object, or -1 (also for a null
 * object). */
atom_long linklist_objptr2index(_linklist *x, void *o);

/* Copies up to max object pointers, in list order, into the array and
 * answers how many were copied; elements waiting to be freed are left out.
 * -1 for a null list or array and for an empty list. */
atom_long linklist_makearray(_linklist *x, void **a, atom_long max);

/* The same into object atoms. -1 likewise. */
atom_long linklist_makeatomarray(_linklist *x, atom_long max, atom *av);

/* out set to null, then to the first non-null object for which
 * test(object, arg) is true; answers its index or -1. The test runs
 * locked. */
atom_long linklist_findfirst(_linklist *x, void **out, linklist_test test, void *arg);

/* out set to null; on the first match a new list (flags 0: it owns what
 * it holds, so free it with linklist_chuck unless that is meant) is made
 * and every matching object appended to it. The test runs locked. */
void linklist_findall(_linklist *x, _linklist **out, linklist_test test, void *arg);

/* Finds the first element whose object is a hash-table entry with the
 * key; out set to that entry (null when none). Its index, or -1. */
atom_long linklist_findfirst_hashkey(_linklist *x, struct _hashtab_entry **out, void *key);

/* 1 when compare(a, b) is non-zero for every pair of neighbours a before b
 * (also for a null or empty list), else 0. The compare runs locked. */
long linklist_issorted(_linklist *x, linklist_cmp cmp);

/* Non-zero when a equals b: a test for linklist_findfirst. */
long linklist_match(void *a, void *b);

/* out set to the object after (before) the element holding o, or null at
 * the end or when o is not found. The cursor moves to that element (null
 * at the end), so walking with next or prev costs constant time a step. */
void linklist_next(_linklist *x, void *o, void **out);
void linklist_prev(_linklist *x, void *o, void **out);

/* out set to the tail's object (null when empty); the cursor moves to the
 * tail. */
void linklist_last(_linklist *x, void **out);

/* ------------------------------------------------------------- inserting */

/* Appends; answers the new count, -1 when the element cannot be
 * allocated. */
atom_long linklist_append(_linklist *x, void *o);

/* Inserts so that the new element stands at index: a negative index
 * inserts at the front, an index at or past the end appends. Answers the
 * new element's index, -1 when it cannot be allocated. */
atom_long linklist_insertindex(_linklist *x, void *o, atom_long index);

/* Inserts before the first element e for which compare(o, e's object) is
 * non-zero, else appends. Answers the new element's index, -1 when it
 * cannot be allocated. The compare runs locked. */
atom_long linklist_insert_sorted(_linklist *x, void *o, linklist_cmp cmp);

/* Appends unless an element already holds the object. */
void linklist_append_unique(_linklist *x, void *o);

/* Inserts after (before) the element holding existing. Answers the new
 * element, null when existing is not in the list or memory fails. */
linklistelem *linklist_insertafterobjptr(_linklist *x, void *o, void *existing);
linklistelem *linklist_insertbeforeobjptr(_linklist *x, void *o, void *existing);

/* Moves the element holding o to just after (before) the element holding
 * existing. Answers the moved element; null when either is missing. When o
 * equals existing nothing moves. */
linklistelem *linklist_moveafterobjptr(_linklist *x, void *o, void *existing);
linklistelem *linklist_movebeforeobjptr(_linklist *x, void *o, void *existing);

/* ------------------------------------------------------------- removing */

/* Removes the element at index and releases its object per the flags.
 * Answers index, or -1 when out of range or when the element must wait
 * for a running iteration (its object is released all the same). */
atom_long linklist_deleteindex(_linklist *x, atom_long index);

/* The same without releasing the object. */
atom_long linklist_chuckindex(_linklist *x, atom_long index);

/* Removes (releasing, or not for chuck) the first element holding o. 0, or
 * -1 when o is not in the list. */
long linklist_deleteobject(_linklist *x, void *o);
long linklist_chuckobject(_linklist *x, void *o);

/* Starting at the element holding a[0], removes and releases one element
 * for each non-null entry of the null-terminated array, walking forward in
 * list order whatever the later entries name; stops at the end of the
 * list. */
void linklist_deleteobjrange(_linklist *x, void **a);

/* Removes every element, releasing the objects per the flags. During an
 * iteration the list reads as empty at once; the running iterations make
 * no further calls and the elements are freed when the outermost one
 * ends. */
void linklist_clear(_linklist *x);

/* Removes every element whose object passes test(object, arg): released
 * per the list flags, or only unlinked when flag 1 is set in flags. The
 * test runs unlocked, as in linklist_funall. */
void linklist_prune(_linklist *x, linklist_test test, void *arg, long flags);

/* ------------------------------------------------------------- reordering */

/* The element holding old now holds new; old is not released. 0, or -1
 * when old is not in the list. */
long linklist_substitute(_linklist *x, void *old, void *newobj);

/* Reverses the order. */
void linklist_reverse(_linklist *x);

/* n > 0: moves the tail to the front n times; n < 0: moves the head to
 * the end -n times. Lists of fewer than two elements stay as they are. */
void linklist_rotate(_linklist *x, atom_long n);

/* For i from 0 to count-1 swaps the objects at i and at a random index
 * (rerand). Element flags stay with the positions. */
void linklist_shuffle(_linklist *x);

/* Exchanges the objects of the elements at i and j (element flags stay
 * with the positions); nothing when either index is outside. */
void linklist_swap(_linklist *x, atom_long i, atom_long j);

/* Stable bottom-up merge sort of the links, allocating nothing: a
 * non-zero compare(a, b) keeps a before b, so a compare that answers
 * non-zero for equal objects keeps their order. The compare runs locked
 * and may see the null object of an element waiting to be freed. */
void linklist_sort(_linklist *x, linklist_cmp cmp);

/* ------------------------------------------------------------- iterating */

/* Calls fn(object, arg) for every element, in order, with the list
 * unlocked during each call. Elements appended during the walk are visited
 * unless the walk already stands on the last element. Answers 0 (the
 * results of fn are ignored: the walk never stops early). */
long linklist_funall(_linklist *x, linklist_fun fn, void *arg);

/* The same, stopping after the first call that answers non-zero; answers
 * 1 when stopped so, else 0. */
long linklist_funall_break(_linklist *x, linklist_fun fn, void *arg);

/* fn(object at index, arg) with the list unlocked; its result, or 0 when
 * there is no object there. */
long linklist_funindex(_linklist *x, atom_long index, linklist_fun fn, void *arg);

/* Sends the message s with up to eight pointer-size arguments to every
 * element's object, as object_method does, with the list unlocked during
 * each send. Sends nothing when the list flags hold flag 2 or 4. */
void linklist_methodall(_linklist *x, symbol *s, ...);

/* Sends s with up to seven arguments to the object at index (an eighth
 * argument 0) and answers the method's result; 0 when there is no object
 * there or the list flags hold flag 2 or 4. */
void *linklist_methodindex(_linklist *x, atom_long index, symbol *s, ...);

/* The iteration depth: non-zero while an iteration of the list runs.
 * Takes no lock. */
long linklist_isiterating(_linklist *x);

/* -------------------------------------------------------- flags, settings */

/* Sets readonly: a non-zero value stops the list from taking its lock. */
void linklist_readonly(_linklist *x, long readonly);

/* Set / get the ownership flags of the list. */
void linklist_flags(_linklist *x, long flags);
long linklist_getflags(_linklist *x);

/* Set / get the element flags of the element holding o (get: 0 when
 * absent). */
void linklist_objptrflags(_linklist *x, void *o, long flags);
long linklist_getobjptrflags(_linklist *x, void *o);

/* ---------------------------------------------------------- element level */

/* For other containers and the iteration code. The _nolock forms expect
 * the caller to hold the list's mutex (or the list to be read-only). */

/* The element holding o (the cursor first, then from the head), or null. */
linklistelem *linklist_objptr2nodeptr(_linklist *x, void *o);
linklistelem *linklist_objptr2nodeptr_nolock(_linklist *x, void *o);

/* Appends; the new count, or -1 when the element cannot be allocated. */
atom_long linklist_append_nolock(_linklist *x, void *o);

/* A new element holding o linked before elem (appended when elem is null);
 * null when it cannot be allocated. */
linklistelem *linklist_insertptr_nolock(_linklist *x, void *o, linklistelem *elem);

/* Links the unlinked element newelem before elem (appends when elem is
 * null); the new count. */
atom_long linklist_insertnodeptr_nolock(_linklist *x, linklistelem *newelem, linklistelem *elem);

/* Unlinks elem without freeing it and clears the cursor when it was elem;
 * the new count, -1 when the count is not positive. The caller owns the
 * element afterwards; it must not be one a running iteration holds. */
atom_long linklist_removenode_nolock(_linklist *x, linklistelem *elem);
atom_long linklist_removenode(_linklist *x, linklistelem *elem);

/* Remove elem and release its object per the flags (deleteptr) or not
 * (chuckptr). The new count, or -1 when the element waits for a running
 * iteration or was already deleted. */
atom_long linklist_deleteptr(_linklist *x, linklistelem *elem);
atom_long linklist_chuckptr(_linklist *x, linklistelem *elem);

/* The release step of a deletion, for an element the caller has already
 * unlinked or that is still linked: clears the cursor when it is elem,
 * releases the object per the flags, then frees the element, or, when a
 * running iteration may still reach it, marks it to be freed when the
 * iteration ends (a marked element must still be linked). Call it with
 * the mutex held; the object's free method then runs under it. */
void linklistelem_free(_linklist *x, linklistelem *elem);

/* Unlinks and frees the marked elements when no iteration runs. */
void linklist_sweep(_linklist *x);

/* The fixed-argument forms behind the variable-argument ones. */
long linklist_funall_imp(_linklist *x, linklist_fun fn, void *arg, long stop_on_true);
void linklist_methodall_imp(_linklist *x, symbol *s, void *p1, void *p2, void *p3,
                            void *p4, void *p5, void *p6, void *p7, void *p8);
void *linklist_methodindex_imp(_linklist *x, atom_long index, symbol *s, void *p1,
                               void *p2, void *p3, void *p4, void *p5, void *p6, void *p7);

#ifdef __cplusplus
}
#endif

#endif
