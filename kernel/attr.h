/*
 * Attributes: named, typed values of a class or of one object, and the
 * interface through which any object's attributes are found, listed, read
 * and set by name.
 *
 * An attribute is itself a kernel object (classes "attribute",
 * "attribute_threadspecific", "attr_offset" and "attr_offset_array") that
 * knows how to read and write its value through a getter and a setter,
 * optionally passing the values through a get filter and a set filter
 * ("attr_filter_clip", "attr_filter_proc"). Classes keep attributes in their
 * attribute table (class_addattr); an object may carry attributes of its
 * own in its extension store (object_addattr), and those come first.
 *
 * Values travel as a count and an atom array. Getters follow the
 * count-and-array convention: with a non-zero count and an array on entry
 * the caller's array is filled (at most count atoms); otherwise an array is
 * allocated that the caller frees with sysmem_freeptr.
 *
 * Threads: a stored-value attribute locks its own mutex around each get and
 * set; offset attributes take no lock (owners that are read and written
 * from several threads take object_attr_lock). The interface functions take
 * no lock of their own and run on the calling thread.
 */
#ifndef KIV_KERNEL_ATTR_H
#define KIV_KERNEL_ATTR_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* ------------------------------------------------------------- flags */

/* Bits of an attribute's 64-bit flags word. */
enum {
    ATTR_FLAG_NOT_GETTABLE = 0x1,       /* "canget" answers false */
    ATTR_FLAG_NOT_SETTABLE = 0x2,       /* "canset" answers false */
    ATTR_FLAG_USER_NOT_GETTABLE = 0x100,/* "usercanget" false; "get<name>" is no read */
    ATTR_FLAG_USER_NOT_SETTABLE = 0x200,/* "usercanset" false; refused as @name */
    ATTR_FLAG_GET_FORM65 = 0x10000,     /* getter call forms, see "getmethodtype" */
    ATTR_FLAG_GET_FORM66 = 0x20000,
    ATTR_FLAG_GET_FORM67 = 0x40000,
    ATTR_FLAG_GET_FORM68 = 0x80000,
    ATTR_FLAG_SET_FORM65 = 0x1000000,   /* setter call forms */
    ATTR_FLAG_SET_FORM66 = 0x2000000,
    ATTR_FLAG_SET_FORM67 = 0x4000000,
    ATTR_FLAG_SET_FORM68 = 0x8000000,
    ATTR_FLAG_NOT_RESTORED = 0x10000000,/* skipped when applying dictionaries */
    ATTR_FLAG_DIRTY = 0x20000000        /* set by object_attr_setvalueof */
};

/* The array setters of the interface build their atoms in a local array of
 * this many atoms; larger counts are cut to it. */
#define ATTR_ARRAY_SET_MAX 256

/* The set-filter wrapper copies at most this many atoms before filtering. */
#define ATTR_FILTER_ATOMS_MAX 256

/* ------------------------------------------------------------ records */

/* Getter: (owner, attribute, in/out count, in/out atoms) -> error code.
 * Setter: (owner, attribute, count, atoms) -> error code. Both are held as
 * plain methods so that externals may install any function. */
typedef kiv_err (*attr_getter_fn)(object *owner, object *attr, long *ac, atom **av);
typedef kiv_err (*attr_setter_fn)(object *owner, object *attr, long ac, atom *av);

/* The fields every attribute begins with. Field order is seen by
 * externals. */
typedef struct _attr {
    object ob;
    symbol *name;          /* never null */
    symbol *type;          /* value type ("long", "float64", "symbol", ...) */
    uint64_t flags;        /* ATTR_FLAG_ bits */
    method get;            /* getter */
    method set;            /* setter */
    object *filterget;     /* owned; applied to what the getter produced */
    object *filterset;     /* owned; applied before the setter */
} _attr;

/* "attribute": keeps its own value (shared by every object using it). */
typedef struct _attribute {
    _attr a;
    void *storage;         /* count elements of the type's size, or null */
    long count;            /* element count; 1 (zeroed) after creation */
    kiv_mutex mutex;       /* guards storage and count */
    symbol *storagetype;   /* the type the storage was laid out for: after
                              "settype" to another layout the old elements
                              read as 0 until the value is set again */
} _attribute;

/* "attribute_threadspecific": one pointer-size integer per thread. */
typedef struct _attribute_threadspecific {
    _attr a;
    kiv_key key;
} _attribute_threadspecific;

/* "attr_offset": the value lives inside the owner at a byte offset. */
typedef struct _attr_offset {
    _attr a;
    long offset;
} _attr_offset;

/* "attr_offset_array": an array inside the owner. A count offset of 0
 * means the owner keeps no count field and the array always holds size
 * elements. */
typedef struct _attr_offset_array {
    _attr a;
    long offset;           /* byte offset of element 0 */
    long size;             /* maximum element count */
    long offsetcount;      /* byte offset of the owner's `long` count, or 0 */
} _attr_offset_array;

/* "attr_filter_clip": scales and clips numbers. Each field is also an
 * offset attribute of the filter class, settable by name. */
typedef struct _attr_filter_clip {
    object ob;
    symbol *type;          /* "float64" by default */
    double scale;          /* 1.0 */
    double min;            /* 0.0 */
    double max;            /* 1.0 */
    char usescale;         /* 0 */
    char usemin;           /* 1 */
    char usemax;           /* 1 */
} _attr_filter_clip;

/* "attr_filter_proc": (owner, attribute, count, atoms) filters in place. */
typedef kiv_err (*attr_filter_proc_fn)(object *owner, object *attr, long ac, atom *av);
typedef struct _attr_filter_proc {
    object ob;
    method proc;
} _attr_filter_proc;

/* ------------------------------------------------------- class set-up */

/* Kernel start-up step (from obex_init): makes and registers the six
 * attribute and filter classes in "nobox" and interns "atom_long". 0, or
 * -1 when a class cannot be made. Main thread; later calls answer 0. */
kiv_err attr_init(void);

/* Adds the messages every attribute class answers ("getname", "get",
 * "set", "getmethod", "filterset", ...) to a class. For externals that
 * define attribute classes of their own. */
void attr_setup_class(kivclass *c);

/* -------------------------------------------------------- constructors */

/* Each returns the new attribute, or null when it cannot be allocated (or
 * before attr_init). The name is text and is interned; flags are
 * ATTR_FLAG_ bits. A null getter or setter installs the class default. */

/* A stored-value attribute; a null or empty type becomes "atom". */
object *attribute_new(const char *name, symbol *type, long flags, method mget, method mset);

/* One value per thread; a null or empty type becomes "atom". */
object *attribute_threadspecific_new(const char *name, symbol *type, long flags,
                                     method mget, method mset);

/* A value at a byte offset inside the owner; the type is kept as given. */
object *attr_offset_new(const char *name, symbol *type, long flags, method mget,
                        method mset, long offset);

/* An array of at most size elements at a byte offset inside the owner,
 * with its count in the owner's `long` at offsetcount (0: always size). */
object *attr_offset_array_new(const char *name, symbol *type, long size, long flags,
                              method mget, method mset, long offsetcount, long offset);

/* A clip filter with the defaults of _attr_filter_clip. */
object *attr_filter_clip_new(void);

/* A proc filter calling fn (an attr_filter_proc_fn). */
object *attr_filter_proc_new(method fn);

/* --------------------------------------------- messages as functions
 * Each is also the attribute message of the name after "attr_", callable
 * only directly (object_method). A null attribute gives the answer noted. */

symbol *attr_getname(_attr *x);                 /* the empty symbol for null */
symbol *attr_gettype(_attr *x);                 /* null for null */
uint64_t attr_getflags(_attr *x);               /* 0 for null */
kiv_err attr_setflags(_attr *x, uint64_t flags);/* replaces every bit */
kiv_err attr_setname(_attr *x, symbol *name);   /* null: the empty symbol */
kiv_err attr_settype(_attr *x, symbol *type);   /* null or "": "atom"; no resize */

/* The function to call for "get" (the getter, or attr_filterget_wrap when
 * a get filter is installed) or "set" (the setter, or attr_filterset_wrap);
 * null for any other symbol. */
method attr_getmethod(_attr *x, symbol *which);

/* Installs the getter ("get") or setter ("set"); a null function installs
 * the class default (the attribute's "get_default" / "set_default"). */
kiv_err attr_setmethod(_attr *x, symbol *which, method m);

/* The argument code of the getter's or setter's call form: 68, 66, 67, 65
 * by the form bits (first set bit in that order), else 8; 8 for any other
 * symbol. */
long attr_getmethodtype(_attr *x, symbol *which);

/* True unless the flag bit 0x1, 0x2, 0x100, 0x200 respectively is set;
 * false for null. */
long attr_canget(_attr *x);
long attr_canset(_attr *x);
long attr_usercanget(_attr *x);
long attr_usercanset(_attr *x);

/* Installs a get / set filter (null removes it); the attribute owns it and
 * frees the one it replaces. -1 when the object does not answer "filter"
 * (nothing changes), -2 for a null attribute, else 0. */
kiv_err attr_filterget(_attr *x, object *filter);
kiv_err attr_filterset(_attr *x, object *filter);

/* The set filter, or null. */
object *attr_get_filterset(_attr *x);

/* Reads / writes the value for an owner through the filters. Always 0 (the
 * accessor's own result is not reported). */
kiv_err attr_get(_attr *x, object *owner, long *ac, atom **av);
kiv_err attr_set(_attr *x, object *owner, long ac, atom *av);

/* Flags of attr_gettext and atom_gettext are those of atom_gettext. */

/* The value as one line of text. maxatoms > 0 limits the atoms shown
 * (not for "symbol" and "atom"), maxchars > 0 the UTF-8 characters; what
 * is cut is marked by " ...". With *text null or *textsize 0 a block is
 * allocated (free with sysmem_freeptr) and *textsize set to its size;
 * otherwise the caller's buffer of *textsize bytes is filled, cut and
 * terminated. Nothing is written when the value is empty or of a type
 * without text. -1 for a null attribute, owner, textsize or text, else 0. */
kiv_err attr_gettext(_attr *x, object *owner, long *textsize, char **text, long maxatoms,
                     long maxchars, long flags);

/* Dollar arguments $1..$n for a message-box text of the attribute: n is
 * the attribute's size (its actual count when 5 or more), brought into
 * 1..9. With *av null or *ac 0 an array is allocated, else the caller's
 * array must hold 9 atoms. 0; -2 for null pointers; -4 without memory. */
kiv_err attr_getformat(_attr *x, object *owner, long *ac, atom **av);

/* -------------------------------------------------- default accessors */

/* Stored-value getter and setter. -2 for a null attribute; -4 when memory
 * fails (the setter then leaves the value empty). The owner is ignored. */
kiv_err attribute_method_get(object *owner, _attr *x, long *ac, atom **av);
kiv_err attribute_method_set(object *owner, _attr *x, long ac, atom *av);

/* Thread-specific getter (one integer atom) and setter (first atom's
 * integer, or 0). -2 for a null attribute; -4 without memory. */
kiv_err attribute_threadspecific_method_get(object *owner, _attr *x, long *ac, atom **av);
kiv_err attribute_threadspecific_method_set(object *owner, _attr *x, long ac, atom *av);

/* Offset getter and setter. -2 for a null attribute or owner, and for the
 * setter also for no atoms; -1 when the element would lie outside the
 * owner's instance; -4 without memory. */
kiv_err attr_offset_get(object *owner, _attr *x, long *ac, atom **av);
kiv_err attr_offset_set(object *owner, _attr *x, long ac, atom *av);

/* Array getter and setter. Counts are clamped to 0..size. -2 for a null
 * attribute or owner; -1 when the array would lie outside the owner's
 * instance; -4 without memory. */
kiv_err attr_offset_array_get(object *owner, _attr *x, long *ac, atom **av);
kiv_err attr_offset_array_set(object *owner, _attr *x, long ac, atom *av);

/* The getter followed by the get filter; the getter's result. -2 without
 * attribute or get filter. */
kiv_err attr_filterget_wrap(object *owner, _attr *x, long *ac, atom **av);

/* Copies at most ATTR_FILTER_ATOMS_MAX atoms, filters the copy and hands
 * it to the setter; the setter's result. The caller's atoms never change.
 * -2 without attribute or set filter. */
kiv_err attr_filterset_wrap(object *owner, _attr *x, long ac, atom *av);

/* ==================================================================
 * The attribute interface of objects. Names are symbols. Missing object,
 * name, attribute or accessor: -1 from setters and 0, 0.0 or null from the
 * typed getters, with nothing posted.
 * ================================================================== */

/* ---- finding and listing ---- */

/* The object's own attribute of that name, else its class's, else the
 * class's "attr_get" answer; null for none or a null object. */
object *object_attr_get(object *x, symbol *name);

/* The class's "attr_gettarget" answer (the object that holds the value),
 * else (also when it answers null) the object itself. */
object *object_attr_gettarget(object *x, symbol *name);

/* The attribute names: the class's "attr_getnames" answer when it has
 * one; else the class attributes in table order, then the object's own
 * that the class lacks. *names is a new array (null for none) that the
 * caller frees with sysmem_freeptr. Classes without attribute messages
 * leave both outs unchanged. 0; -2 for null pointers. */
kiv_err object_attr_getnames(object *x, long *count, symbol ***names);

/* The attribute's "usercanset" / "usercanget"; false without attribute. */
long object_attr_usercanset(object *x, symbol *name);
long object_attr_usercanget(object *x, symbol *name);

/* Non-zero when the attribute is dirty; 0 without attribute. */
long object_attr_getdirty(object *x, symbol *name);

/* Clears the dirty bit of every attribute object_attr_getnames lists. 0. */
kiv_err object_attr_cleanall(object *x);

/* The accessor for a selector naming an attribute, for typed dispatch and
 * object_method: a selector beginning with "get" names the attribute
 * after it and gives its getter (sets *get to 1), any other selector names
 * the attribute itself and gives its setter; class attributes first, then
 * the object's own. The attribute goes to *attr. 0 when there is none or
 * the class has no attribute messages. attr and get may be null. */
method object_attr_method(object *x, symbol *sel, object **attr, long *get);

/* ---- reading and setting ---- */

/* Sets the attribute through its "set" accessor (the held object's for an
 * object box without that attribute), marks it dirty whatever the setter
 * answered, and notifies "attr_modified" with the attribute from the box
 * (or the object, and also from the target when that differs). The
 * setter's result; -1 for a null object, no attribute or no setter. */
kiv_err object_attr_setvalueof(object *x, symbol *name, long ac, atom *av);

/* The first value, converted; 0, 0.0 or null when there is none. */
atom_long object_attr_getlong(object *x, symbol *name);
atom_float object_attr_getfloat(object *x, symbol *name);
symbol *object_attr_getsym(object *x, symbol *name);
void *object_attr_getobj(object *x, symbol *name);
char object_attr_getchar(object *x, symbol *name);   /* signed 8-bit */

/* object_attr_setvalueof with one atom; -1 for a null object or name. */
kiv_err object_attr_setlong(object *x, symbol *name, atom_long value);
kiv_err object_attr_setfloat(object *x, symbol *name, atom_float value);
kiv_err object_attr_setsym(object *x, symbol *name, symbol *value);
kiv_err object_attr_setobj(object *x, symbol *name, void *value);
kiv_err object_attr_setchar(object *x, symbol *name, char value);

/* Copy the first min(max, count) values; answer the attribute's value
 * count (not the number copied); 0 for null arguments or a failed read. */
long object_attr_getlong_array(object *x, symbol *name, long max, atom_long *vals);
long object_attr_getchar_array(object *x, symbol *name, long max, unsigned char *vals);
long object_attr_getfloat_array(object *x, symbol *name, long max, float *vals);
long object_attr_getdouble_array(object *x, symbol *name, long max, double *vals);
long object_attr_getsym_array(object *x, symbol *name, long max, symbol **vals);

/* object_attr_setvalueof with count atoms made from the array, cut to
 * ATTR_ARRAY_SET_MAX values; -1 for a null object, name or array. */
kiv_err object_attr_setlong_array(object *x, symbol *name, long count, const atom_long *vals);
kiv_err object_attr_setchar_array(object *x, symbol *name, long count, const unsigned char *vals);
kiv_err object_attr_setfloat_array(object *x, symbol *name, long count, const float *vals);
kiv_err object_attr_setdouble_array(object *x, symbol *name, long count, const double *vals);
kiv_err object_attr_setsym_array(object *x, symbol *name, long count, symbol *const *vals);

/* Set from the atoms of parsed text, a message buffer, another object's
 * attribute, another object's value, or a format (atom_setformat). Each
 * answers object_attr_setvalueof's result and frees its temporary atoms. */
kiv_err object_attr_setparse(object *x, symbol *name, const char *text);
kiv_err object_attr_setbinbuf(object *x, symbol *name, void *buf);
kiv_err object_attr_setattrval(object *x, symbol *name, symbol *srcname, object *src);
kiv_err object_attr_setobjval(object *x, symbol *name, object *src);
kiv_err object_attr_setformat(object *x, symbol *name, const char *fmt, ...);

/* Handler of "get<name>" (typed dispatch): when the object answers
 * "dumpout", reads the attribute named by the selector after its first
 * three characters and calls dumpout(x, name, count, atoms). 0. */
kiv_err object_attr_getdump(object *x, symbol *sel, long ac, atom *av);

/* ---- attributes that start with a value ---- */

/* A stored-value attribute set from the atoms ("symbol" with no atoms
 * holds the empty symbol); null when it cannot be made. The other forms
 * make their atoms first and free them. */
object *attribute_new_atoms(const char *name, symbol *type, long flags, long ac, atom *av);
object *attribute_new_parse(const char *name, symbol *type, long flags, const char *text);
object *attribute_new_binbuf(const char *name, symbol *type, long flags, void *buf);
object *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *srcname,
                              object *src);
object *attribute_new_objval(const char *name, symbol *type, long flags, object *src);
object *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...);

/* Make such an attribute and add it; -1 when it cannot be made, else the
 * adding call's result. */
kiv_err class_addattr_atoms(kivclass *c, const char *name, symbol *type, long flags, long ac,
                            atom *av);
kiv_err class_addattr_parse(kivclass *c, const char *name, symbol *type, long flags,
                            const char *text);
kiv_err class_addattr_format(kivclass *c, const char *name, symbol *type, long flags,
                             const char *fmt, ...);
kiv_err object_addattr_atoms(object *x, const char *name, symbol *type, long flags, long ac,
                             atom *av);
kiv_err object_addattr_parse(object *x, const char *name, symbol *type, long flags,
                             const char *text);
kiv_err object_addattr_format(object *x, const char *name, symbol *type, long flags,
                              const char *fmt, ...);
kiv_err class_attr_addattr_atoms(kivclass *c, const char *attrname, const char *name,
                                 symbol *type, long flags, long ac, atom *av);
kiv_err class_attr_addattr_parse(kivclass *c, const char *attrname, const char *name,
                                 symbol *type, long flags, const char *text);
kiv_err class_attr_addattr_format(kivclass *c, const char *attrname, const char *name,
                                  symbol *type, long flags, const char *fmt, ...);
kiv_err object_attr_addattr_atoms(object *x, const char *attrname, const char *name,
                                  symbol *type, long flags, long ac, atom *av);
kiv_err object_attr_addattr_parse(object *x, const char *attrname, const char *name,
                                  symbol *type, long flags, const char *text);
kiv_err object_attr_addattr_format(object *x, const char *attrname, const char *name,
                                   symbol *type, long flags, const char *fmt, ...);

/* ---- attributes of attributes ("label", "style", "category", ...) ---- */

/* Adds attr to the class attribute attrname; -1 when there is none. */
kiv_err class_attr_addattr(kivclass *c, symbol *attrname, object *attr);

/* Makes the attribute local to the object first, then adds attr to the
 * object's own copy; -1 when that fails. */
kiv_err object_attr_addattr(object *x, symbol *attrname, object *attr);

/* 0 when the object has its own attribute of that name; else adds a clone
 * of the one object_attr_get finds (the adding result); -1 after posting
 * "object_attr_enforcelocal: could not enforce %s in %s" when there is
 * none or it cannot be cloned. */
kiv_err object_attr_enforcelocal(object *x, symbol *name);

object *object_attr_attr_get(object *x, symbol *attrname, symbol *name);
object *class_attr_attr_get(kivclass *c, symbol *attrname, symbol *name);
kiv_err object_attr_attr_setvalueof(object *x, symbol *attrname, symbol *name, long ac,
                                    atom *av);
kiv_err class_attr_attr_setvalueof(kivclass *c, symbol *attrname, symbol *name, long ac,
                                   atom *av);
kiv_err object_attr_attr_getvalueof(object *x, symbol *attrname, symbol *name, long *ac,
                                    atom **av);
kiv_err class_attr_attr_getvalueof(kivclass *c, symbol *attrname, symbol *name, long *ac,
                                   atom **av);
atom_long object_attr_attr_getlong(object *x, symbol *attrname, symbol *name);

/* ---- objects made from values (object_new_typed) ---- */

void *object_new_parse(symbol *name_space, symbol *classname, const char *text);
void *object_new_binbuf(symbol *name_space, symbol *classname, void *buf);
void *object_new_attrval(symbol *name_space, symbol *classname, symbol *srcname, object *src);
void *object_new_objval(symbol *name_space, symbol *classname, object *src);
void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...);

/* ---- filters ---- */

/* Install a clip filter of the attribute's type (usescale off; the
 * _scale forms set scale and usescale). -1 for a null attribute or when
 * the filter cannot be made, else 0. */
kiv_err attr_addfilterset_clip(object *attr, double min, double max, long usemin, long usemax);
kiv_err attr_addfilterget_clip(object *attr, double min, double max, long usemin, long usemax);
kiv_err attr_addfilterset_clip_scale(object *attr, double scale, double min, double max,
                                     long usemin, long usemax);
kiv_err attr_addfilterget_clip_scale(object *attr, double scale, double min, double max,
                                     long usemin, long usemax);
kiv_err attr_addfilter_clip(object *attr, double min, double max, long usemin, long usemax);

/* A set filter with the settings and, when that worked, a get filter of
 * scale 1/scale without clipping, so that reading gives back the
 * unscaled value. The first non-zero result. */
kiv_err attr_addfilter_clip_scale(object *attr, double scale, double min, double max,
                                  long usemin, long usemax);

/* Install a proc filter calling fn (an attr_filter_proc_fn). */
kiv_err attr_addfilterset_proc(object *attr, method fn);
kiv_err attr_addfilterget_proc(object *attr, method fn);

/* ---- creation arguments and dictionaries ---- */

/* The index of the first symbol atom whose text begins with "@"; the
 * count when there is none, when the count is 0 or less or av is null. */
long attr_args_offset(short ac, atom *av);

/* Applies "@name value..." runs: each run is sent to the object as the
 * message name through object_method when the attribute is user-settable,
 * else "%s: \"%s\" is not a valid attribute argument" (class name, name)
 * is posted and the later runs still apply. */
void attr_args_process(object *x, short ac, atom *av);

/* Dictionary forms; built with the dictionaries. */
void attr_args_dictionary(struct _dictionary *d, short ac, atom *av);
kiv_err attr_dictionary_process(object *x, struct _dictionary *d);
kiv_err attr_dictionary_check(object *x, struct _dictionary *d);

/* ---- locking ---- */

/* Locks the object's recursive attribute lock, making it on first use
 * (kept in the extension store under "attr_lock"). The lock call's result;
 * -1 when the object keeps no extension store. */
kiv_err object_attr_lock(object *x);

/* Unlocks it; -1 when the object was never locked. */
kiv_err object_attr_unlock(object *x);

/* Always 0: no debugger is attached. */
long kiv_debug_is_debugger_attached(void);

#ifdef __cplusplus
}

#include "kernel/symbol.h"

/* For Kiv's own C++ callers that name the type by its text. */
inline kiv_err object_addattr_parse(object *x, const char *name, const char *type, long flags,
                                    const char *text)
{
    return object_addattr_parse(x, name, gensym(type), flags, text);
}
#endif

#endif
