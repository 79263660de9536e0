// Internals shared by the class, dispatch, lifecycle, extension and legacy
// modules of the kernel. Not part of the external interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "kernel/kivtypes.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"

namespace kiv {

// Records a change to a class's or object's message table (a method added,
// replaced or removed, per-object methods switched on): caches of methods
// found by name look again (see g_kiv_method_tables_changed). Any thread.
inline void method_tables_changed()
{
    __atomic_fetch_add(&g_kiv_method_tables_changed, 1, __ATOMIC_RELEASE);
}

// Holds the object's attribute lock as object_attr_lock does (recursive,
// excluding every other thread's hold, however taken), without making the
// lock object while nobody else needs it: an object held only this way
// keeps no "attr_lock" entry. attr_lock_release ends one hold, taken
// either way. Kiv's own lock scopes use these; any thread.
void attr_lock_hold(object *x);
void attr_lock_release(object *x);

// Symbols the object system compares against on every message; made once,
// on first use (after mess_init).
struct KernelSymbols {
    symbol *empty, *free, *anything, *list, *classname, *getname, *methods, *attributes,
        *namespace_, *filevolume, *file, *typedwrapper, *adornments, *sticky_method,
        *sticky_attr, *box, *nobox, *all, *sendbox, *getvalueof, *setvalueof,
        *getvalueof_ext, *setvalueof_ext, *parameter_enable, *decorator, *usercanget,
        *usercanset, *getmethod, *get, *set, *attr_modified, *object_clone, *stdargs,
        *time, *poundP, *poundB, *poundS, *poundD, *willfree, *dumpout, *notify,
        *attr_added, *attr_deleted, *newobj, *patcher, *p, *vortil, *style, *new_, *default_,
        *nonmethod, *getdump, *setvalueof_entry, *qnew;
};
const KernelSymbols &syms();

// Sends "set" with the values to an attribute this thread has just made
// and no other can reach yet: its store then takes no lock, so that the
// mutex, made at the first lock, is not made for the thousands of class
// attributes that are written once at set-up and never again.
void attribute_set_unshared(object *attr, long ac, atom *av);

// An attribute's name, as its "getname" answers; null when it has none.
symbol *attribute_name(object *attr);

// The class record of an object, read from the entry before its message
// list pointer; null when the object or its list is null.
inline kivclass *class_of(const object *x)
{
    if (!x || !x->messlist)
        return nullptr;
    return reinterpret_cast<kivclass *>((x->messlist - 1)->name);
}

// The class word of a message list's first entry ("obex" for kernel
// classes, "VRT!" for the matrix library, 0 for legacy classes).
inline int64_t class_word(const messlist *first)
{
    int64_t w;
    std::memcpy(&w, first->codes, sizeof w);
    return w;
}

inline void set_class_word(messlist *first, int64_t w)
{
    std::memcpy(first->codes, &w, sizeof w);
}

// Whether the object's header may be read and carries the magic word. In
// sanitizer builds memory that has been freed is asked about before it is
// read, so that a double free is reported instead of read.
bool object_header_alive(const void *x);

// The being-freed mark, kept beside the object (kernel/weakref.cpp), never
// in its memory. object_freeing_mark sets it and answers false when it was
// already set (a free is under way); object_freeing_marked asks it;
// object_freeing_unmark lowers it when the object turned out to stay alive;
// object_freeing_finish clears every weak reference to the object and the
// mark, just before its memory is released. Any thread.
bool object_freeing_mark(const void *x);
bool object_freeing_marked(const void *x);
void object_freeing_unmark(const void *x);
void object_freeing_finish(const void *x);

// Continues a free whose reference has already been given back (freeobject
// from its third step on). For a hold that found itself the last one.
void freeobject_released(object *x);

// Holds x alive across a call that may free it (an attribute's setter or
// getter): a free asked for meanwhile takes effect when the hold is let
// go. False when x cannot be held (not a live kernel object, no extension
// store can be had, or its free is already under way); let go only of a
// hold that was had. Any thread.
bool object_hold(object *x);
void object_unhold(object *x);

// A hold for the scope.
class ObjectHold {
public:
    explicit ObjectHold(object *x) : x_(object_hold(x) ? x : nullptr) {}
    ~ObjectHold()
    {
        if (x_)
            object_unhold(x_);
    }
    ObjectHold(const ObjectHold &) = delete;
    ObjectHold &operator=(const ObjectHold &) = delete;

private:
    object *x_;
};

// False when x surely has no weak reference (kernel/weakref.cpp); true when
// it may have one. Takes no lock. Any thread; a weak reference being made
// to x at the same moment may not be seen yet.
bool weakref_maybe(const void *x);

// Lets instances of c skip the general free path (registry, notification,
// scheduler and being-freed bookkeeping) when they carry nothing it would
// act on: no extension store, no ports, no weak reference. Only
// for classes whose records are plain data (the data layer's containers
// and their entries); their free methods run as always. Any thread.
void object_fastfree_class(kivclass *c);

// Lets instances of c (a class keeping its store at an offset; or one
// keeping it in its inlet list, not an interface class) make their
// extension store only when something first needs one: storing a value
// other than "#P", "#B" and "#S" (those are kept aside until then),
// registering, attaching, a hold that outlives... Until then the object
// answers every store query as one with an empty store (at an offset: from
// birth; in the inlet list: from the first value stored, when a store was
// made before) whose autostimulate mark is `autostimulate`: the fast keys
// read null or the value kept aside, notices reach the object itself when
// the mark is set, and a hold keeps its free waiting (object_hold). Saves a
// table and a block an instance (a text field in every box, an operator in
// a box). Call before making instances. Any thread.
//
// At an offset, a store-less instance also keeps without a store the
// style marks stored for it with HASHTAB_FLAG_NOFREE and the attribute it
// puts off (obex_defer_attribute, obex_take_deferred); asking for that
// attribute, or for its attributes, makes its store. A box class (its
// records begin as a box's) gives `box_patcher`, the offset of the record's
// patcher field: a store-less box is then its own "#B", and its "#P" is
// that field, set by the first "#P" stored. A store made later starts with
// all of these.
void obex_store_on_demand(kivclass *c, bool autostimulate, long box_patcher = 0);

// Whether x has no store yet and answers as one with an empty store (see
// obex_store_on_demand).
bool obex_answers_storeless(object *x);

// Whether c's instances make their store on demand; *autostimulate (when
// given) is the mark such an instance has without a store.
bool obex_on_demand(const kivclass *c, bool *autostimulate = nullptr);

// Whether x has no store yet and its class makes one on demand with the
// autostimulate mark set: notices must still reach it.
bool obex_storeless_autostimulate(object *x);

// x's "#S" and "#P" as object_obex_lookup answers them (null when
// absent), in one look where the object has no store: finding an object's
// scheduler asks for both, and freeing a large patcher asks two or three
// times an object.
void obex_lookup_scheduling(object *x, object **scheduler, object **patcher);

// Attaches a store made for an object of such a class (object_obex_set's
// answer): the holds taken while it had none become references of the
// store in the same step, so that no free sees the store without them.
kiv_err obex_publish_store(object *x, struct _hashtab *store);

// The stack a guard keeps in reserve on a stack of `size` bytes: `reserve`,
// or a quarter of a stack smaller than four reserves. A fixed reserve as
// large as a small thread's whole stack (threads may be made with
// PTHREAD_STACK_MIN) would put the guard's limit above the stack's top and
// stop every send; a quarter still leaves room to unwind a runaway chain.
inline uintptr_t stack_reserve(uintptr_t size, uintptr_t reserve)
{
    return size / 4 < reserve ? size / 4 : reserve;
}

// Set when the kernel's start-up has begun (objects made before it get no
// extension store).
bool kernel_started();
void kernel_set_started();

// Reads argument codes: the first code, then more from the variadic list
// until a 0 or until max codes are stored (later ones are not read).
// Returns the number of codes stored; the rest of the 8 bytes are zero.
int read_codes(char codes[8], int first, va_list ap, int max);

// A new extension store: a hash table of 3 slots with a zero-filled block
// (notify unresolved, reference count 1). Null when memory fails. The
// block is allocated on its own, or, given inside (sizeof(mobex) bytes the
// caller owns, aligned for it), is that memory: obex_free then leaves it
// alone, so it must outlive the store (object_alloc places the block of an
// object whose class keeps its store at an offset right after its record,
// allocated and freed with it).
struct _hashtab *obex_store_new(mobex *inside = nullptr);

// The block of a store made with a block inside its owner's memory (a bit
// of mobex flags no public flag uses).
constexpr int64_t kObexFlagBlockInside = int64_t{1} << 62;

// Where object_alloc places the block of an object whose class keeps its
// store at an offset: past the record, aligned for the block.
inline long obex_inside_offset(long record_bytes)
{
    constexpr long align = static_cast<long>(alignof(mobex));
    return (record_bytes + align - 1) / align * align;
}

// Puts off making an own attribute that is seldom read (a box's saved
// text layout, read once at its first paint): make adds it the first time
// anything asks for the attribute by name, or reaches the whole own table
// (object_obex_lookup of "attributes": adding, deleting, cloning), once, on
// that thread. Until then object_attr_getnames lists the name. The
// attribute made must be as the object would have had it all along (not
// dirty). The store is made if need be; false when the object can keep
// none (nothing is put off then). One an object: a second replaces the
// first.
bool obex_defer_attribute(object *x, symbol *name, void (*make)(object *));

// Takes back what obex_defer_attribute put off without making it: true
// when make was still pending for the object (and now is not).
bool obex_take_deferred(object *x, void (*make)(object *));

// The object's own attribute table for reading the attribute wanted (null:
// for listing them): what was put off is made first when it is that one.
// *pending, when asked, is the name still put off, else null. Null when
// the object has no table.
struct _hashtab *obex_own_attributes(object *x, symbol *wanted, symbol **pending);

// Starts loading an extension store's record, all of it: its block pointer
// sits past the first cache line. Reads nothing; null does nothing.
void obex_store_prefetch_record(const struct _hashtab *store);

// Starts loading where the entries that stand for a store-less object's
// store would be: freeing one looks them up, and in a large patcher each
// look is a miss. Reads nothing of x (any address will do, a freed one
// too) and changes nothing. Any thread.
void obex_prefetch_side_entries(const object *x);

// Starts loading what freeing the store reads through its record: its
// block and its table's slot block. Reads the record (which should be in,
// or on its way: obex_store_prefetch_record a little earlier), so store
// must be live or null. Changes nothing. Any thread.
void obex_store_prefetch_parts(const struct _hashtab *store);

// Classes whose message lists and tables are shared by a copy or an alias
// (class_copy, class_alias): records the copy; the first write to either
// class's list gives the writer its own list first.
void class_share(kivclass *source, kivclass *copy);
// Gives c its own message list (and extras) when it shares them; false
// when it still shares them (no memory) and must not write them.
bool class_unshare(kivclass *c);
// Forgets a class record that is being freed; true when its message list
// and tables are still used by another record (and must not be freed).
bool class_forget(kivclass *c);

// The object maker's entry with that name, scanning its message list from
// entry `first` on. Null when none (or no maker yet).
messlist *maker_entry(symbol *name, long first);

// Makes the object maker (a legacy class "#N" without constructors yet).
void maker_init();

// Calls a method with the object and 8 pointer-size arguments.
using method8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
inline void *call8(method m, void *x, void *a1, void *a2, void *a3, void *a4, void *a5,
                   void *a6, void *a7, void *a8)
{
    return fn_cast<method8>(m)(x, a1, a2, a3, a4, a5, a6, a7, a8);
}

} // namespace kiv
