// Attribute objects: the four attribute classes with their default getters
// and setters, the two filter classes, and the messages every attribute
// answers.
#include "kernel/attr.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <cstddef>
#include <cstring>
#include <string>

#include "data/charset.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using namespace kiv;

namespace {

// ------------------------------------------------------------- symbols

struct AttrSymbols {
    // Types and messages are compared by pointer throughout, which relies on gensym giving one
    // symbol per name. The declaration order is also the order of the initialiser list in asyms(),
    // so a new member needs its name added at the same position there.
    symbol *t_char, *t_long, *t_atom_long, *t_int32, *t_float32, *t_float64, *t_symbol,
        *t_object, *t_pointer, *t_atom, *t_filepath;
    symbol *get, *set, *filter, *getsize, *get_default, *set_default, *nobox;
};

const AttrSymbols &asyms()
{
    // A function-local static is built once, at the first call and under the language's own thread
    // guard, so gensym is not run during static initialisation.
    static const AttrSymbols s = {
        gensym("char"),     gensym("long"),    gensym("atom_long"), gensym("int32"),
        gensym("float32"),  gensym("float64"), gensym("symbol"),    gensym("object"),
        gensym("pointer"),  gensym("atom"),    gensym("filepath"),  gensym("get"),
        gensym("set"),      gensym("filter"),  gensym("getsize"),   gensym("get_default"),
        gensym("set_default"), gensym("nobox"),
    };
    return s;
}

// These stay null until attr_init has filled and registered the class concerned. The constructors
// return null while their class is missing, and plain_attribute compares an object's class with
// four of them.
kivclass *s_attribute_class;
kivclass *s_threadspecific_class;
kivclass *s_offset_class;
kivclass *s_offset_array_class;
kivclass *s_clip_class;
kivclass *s_proc_class;

// ------------------------------------------------------ the type table

enum class VType { Char, Long, Int32, Float32, Float64, Sym, Obj, Atom, Filepath, Unknown };

// Maps a type symbol to its storage kind by pointer. Two pairs of names share a kind: "long" with
// "atom_long" and "object" with "pointer", so changing an attribute from one name to the other
// leaves its layout alone. A symbol outside the table gives Unknown.
VType vtype_of(symbol *t)
{
    const auto &s = asyms();
    if (t == s.t_char)
        return VType::Char;
    if (t == s.t_long || t == s.t_atom_long)
        return VType::Long;
    if (t == s.t_int32)
        return VType::Int32;
    if (t == s.t_float32)
        return VType::Float32;
    if (t == s.t_float64)
        return VType::Float64;
    if (t == s.t_symbol)
        return VType::Sym;
    if (t == s.t_object || t == s.t_pointer)
        return VType::Obj;
    if (t == s.t_atom)
        return VType::Atom;
    if (t == s.t_filepath)
        return VType::Filepath;
    return VType::Unknown;
}

// Width of one element in bytes, which must equal what read_elem and write_elem copy for that
// kind. Element i lies at i times this width, so three float32 values take 12 bytes. A width of 0
// tells callers that there is nothing to store.
long vtype_size(VType t)
{
    switch (t) {
    case VType::Char: return 1;
    case VType::Int32:
    case VType::Float32: return 4;
    case VType::Long:
    case VType::Float64:
    case VType::Sym:
    case VType::Obj: return 8;
    case VType::Atom: return static_cast<long>(sizeof(atom));
    case VType::Filepath: return 2;
    case VType::Unknown: return 0;
    }
    return 0;
}

// Elements are read and written with memcpy: owners put their fields
// where they like, so an element need not be aligned for its type.
// "filepath" elements are read and written only where `filepath` is set
// (offset attributes); elsewhere they read as 0 and store nothing.
void read_elem(VType t, const char *src, atom *dst, bool filepath)
{
    switch (t) {
    case VType::Char: {
        // Read as unsigned, so a stored byte of 0xFF comes back as 255 and not as -1.
        unsigned char v;
        std::memcpy(&v, src, sizeof v);
        atom_setlong(dst, v);
        return;
    }
    case VType::Long: {
        int64_t v;
        std::memcpy(&v, src, sizeof v);
        atom_setlong(dst, v);
        return;
    }
    case VType::Int32: {
        int32_t v;
        std::memcpy(&v, src, sizeof v);
        atom_setlong(dst, v);
        return;
    }
    case VType::Float32: {
        float v;
        std::memcpy(&v, src, sizeof v);
        atom_setfloat(dst, v);
        return;
    }
    case VType::Float64: {
        double v;
        std::memcpy(&v, src, sizeof v);
        atom_setfloat(dst, v);
        return;
    }
    case VType::Sym: {
        symbol *v;
        std::memcpy(&v, src, sizeof v);
        atom_setsym(dst, v);
        return;
    }
    case VType::Obj: {
        void *v;
        std::memcpy(&v, src, sizeof v);
        atom_setobj(dst, v);
        return;
    }
    case VType::Atom:
        std::memcpy(dst, src, sizeof(atom));
        return;
    case VType::Filepath: {
        // Starts at 0 because the copy below is skipped when filepath is false, and the atom is
        // set from v either way.
        int16_t v = 0;
        if (filepath)
            std::memcpy(&v, src, sizeof v);
        atom_setlong(dst, v);
        return;
    }
    case VType::Unknown:
        atom_setlong(dst, 0);
        return;
    }
}

// Mirror of read_elem: converts one atom to the element's kind and copies it to dst. Where a kind
// stores nothing, the bytes at dst stay as they were.
void write_elem(VType t, char *dst, const atom *src, bool filepath)
{
    switch (t) {
    case VType::Char: {
        // Keeps the low 8 bits, so the value wraps and is not clipped: 300 is stored as 44.
        auto v = static_cast<unsigned char>(atom_getlong(src) & 0xff);
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Long: {
        int64_t v = atom_getlong(src);
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Int32: {
        // Goes through the unsigned type so that a wider value wraps to its low 32 bits:
        // 4294967301 is stored as 5.
        auto v = static_cast<int32_t>(static_cast<uint32_t>(atom_getlong(src)));
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Float32: {
        auto v = static_cast<float>(atom_getfloat(src));
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Float64: {
        double v = atom_getfloat(src);
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Sym: {
        symbol *v = atom_getsym(src);
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Obj: {
        void *v = atom_getobj(src);
        std::memcpy(dst, &v, sizeof v);
        return;
    }
    case VType::Atom:
        std::memcpy(dst, src, sizeof(atom));
        return;
    case VType::Filepath:
        if (filepath) {
            // Keeps the low 16 bits and reads them as signed, matching the int16_t in read_elem:
            // 65535 is stored as -1.
            auto v = static_cast<int16_t>(static_cast<uint16_t>(atom_getlong(src)));
            std::memcpy(dst, &v, sizeof v);
        }
        return;
    case VType::Unknown:
        return;
    }
}

// The element size of a stored-value attribute; an unknown type is
// reported each time its storage is sized.
long stored_elem_size(const _attr *x)
{
    VType t = vtype_of(x->type);
    if (t == VType::Unknown)
        error("attribute: unknown type '%s'", x->type && x->type->name ? x->type->name : "NULL");
    return vtype_size(t);
}

// Whether `bytes` bytes at `offset` lie inside the owner. Only kernel
// objects know their instance size; legacy objects and classes that give
// no size are trusted.
bool inside_owner(const object *owner, long offset, long bytes)
{
    if (offset < 0 || bytes < 0)
        return false;
    // The word in front of the message list tells a kernel class from a legacy one. It has to be
    // tested before class_of, whose result is used here as a kivclass with a size.
    if (!owner->messlist || class_word(owner->messlist - 1) != KIV_CLASS_WORD)
        return true;
    const kivclass *c = class_of(owner);
    if (!c || c->size <= 0)
        return true;
    // Written as a subtraction so that offset + bytes is never formed and cannot overflow; the
    // first test keeps the difference from going negative. With an instance size of 64, 8 bytes at
    // offset 60 fail because 8 is more than the 4 that remain.
    return offset <= c->size && bytes <= c->size - offset;
}

char *at(object *owner, long offset)
{
    return reinterpret_cast<char *>(owner) + offset;
}

atom *new_atoms(long n)
{
    // A count of 0 or less gives null, the same answer as a failed allocation, so callers deal
    // with an empty value before they come here. The division keeps the byte count below from
    // overflowing.
    if (n <= 0 || n > LONG_MAX / static_cast<long>(sizeof(atom)))
        return nullptr;
    return static_cast<atom *>(sysmem_newptr(n * static_cast<long>(sizeof(atom))));
}

// The attribute given its first value by attribute_set_unshared on this
// thread: no other thread can reach it yet.
thread_local const _attribute *t_unshared = nullptr;

// A stored-value attribute's mutex, held for the scope. The mutex is made
// at the first lock: most attributes (those of every class attribute, made
// at start-up) are never read or written through their own value, and a
// mutex each was a fifth of the allocations of class set-up. Should it
// not be made (no memory), the attributes share one fallback lock. An
// attribute being given its first value by the thread that made it takes
// no lock at all.
class StoredLock {
public:
    explicit StoredLock(_attribute *x)
    {
        // Leaves both m_ and fallback_held_ unset, so the destructor has nothing to release.
        if (x == t_unshared)
            return;
        // The handle's address is passed so that the first lock can fill it in. m_ keeps the
        // handle for the destructor.
        if (systhread_mutex_newlock(&x->mutex, SYSTHREAD_MUTEX_NORMAL) == 0) {
            m_ = x->mutex;
        } else {
            fallback_.lock();
            fallback_held_ = true;
        }
    }
    ~StoredLock()
    {
        // Releases whichever lock the constructor took: the attribute's own mutex, the shared
        // fallback, or none.
        if (m_)
            systhread_mutex_unlock(m_);
        else if (fallback_held_)
            fallback_.unlock();
    }
    // A copied lock would unlock the same mutex a second time when it went out of scope.
    StoredLock(const StoredLock &) = delete;
    StoredLock &operator=(const StoredLock &) = delete;

private:
    kiv_mutex m_ = nullptr;
    bool fallback_held_ = false;
    static inline std::mutex fallback_;
};

// Calls a filter's "filter" with the values of an owner's attribute.
void run_filter(object *filter, long ac, atom *av, object *owner, _attr *x)
{
    // The count travels as a pointer-sized argument, and the order matches the parameters of
    // clip_filter and proc_filter after the filter itself. A filter edits the atoms in place;
    // whatever it returns is dropped, so a filter that reports an error does not stop the get or
    // set around it.
    object_method(filter, asyms().filter, reinterpret_cast<void *>(ac), av, owner, x);
}

// An attribute owns both of its filters, so they go with it. The slots are cleared so that no
// pointer to a freed filter remains.
void free_filters(_attr *x)
{
    if (x->filterget)
        object_free(x->filterget);
    if (x->filterset)
        object_free(x->filterset);
    x->filterget = nullptr;
    x->filterset = nullptr;
}

// After the generic copy: the copy gets filters of its own.
void clone_filters(_attr *copy)
{
    // After the generic copy both attributes point at the same filter. Without a clone, each would
    // free it in turn through free_filters.
    if (copy->filterget)
        copy->filterget = object_clone(copy->filterget);
    if (copy->filterset)
        copy->filterset = object_clone(copy->filterset);
}

// Fills the part common to the four attribute structs. The type is stored as given: the
// stored-value and thread-specific constructors replace a missing type with "atom" before calling,
// while the offset constructors pass theirs straight on.
void attr_fields_init(_attr *x, const char *name, symbol *type, long flags, method get, method set)
{
    x->name = name ? gensym(name) : ps_;
    x->type = type;
    x->flags = static_cast<uint64_t>(flags);
    x->get = get;
    x->set = set;
    x->filterget = nullptr;
    x->filterset = nullptr;
}

// --------------------------------------------------- stored-value class

void attribute_free(_attribute *x)
{
    // No lock is taken, as the mutex itself goes away here. Storage and mutex must each be null or
    // valid on entry, which is why attribute_new sets both to null before the first step that can
    // fail.
    free_filters(&x->a);
    if (x->storage)
        sysmem_freeptr(x->storage);
    x->storage = nullptr;
    if (x->mutex)
        systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

// Counts elements, not bytes. The lock keeps the answer from being read halfway through a resize
// or a set on another thread.
long attribute_getsize(_attribute *x)
{
    if (!x)
        return 0;
    StoredLock lock(x);
    return x->count;
}

// Changes the element count of a stored value. The block, its count and the type it was laid out
// for are changed together under the lock, because the getter relies on all three agreeing. A
// negative n counts as 0.
kiv_err attribute_size(_attribute *x, long n)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    n = std::max(n, 0L);
    StoredLock lock(x);
    // Compares storage kinds and not symbols, so going from "long" to "atom_long" keeps the
    // elements, while going from "long" to "float32" drops them.
    const bool relayout = vtype_of(x->storagetype) != vtype_of(x->a.type);
    if (n == x->count && !relayout)
        return KIV_ERR_NONE;
    long esize = stored_elem_size(&x->a);
    if (relayout) {
        // Elements of another layout are not kept.
        sysmem_freeptr(x->storage);
        x->storage = nullptr;
        // Has to follow the dropped block: attribute_method_get reads the storage only when this
        // type has the same kind as the declared one.
        x->storagetype = x->a.type;
    }
    // A type with no width keeps its count but has no block. The getter then returns that many
    // zeros.
    if (n == 0 || esize == 0) {
        if (x->storage)
            sysmem_freeptr(x->storage);
        x->storage = nullptr;
        x->count = n;
        return KIV_ERR_NONE;
    }
    // Guards the multiplication below. On failure the attribute is left empty, with neither a
    // block nor a count, so that a reader never steps past the storage.
    if (n > LONG_MAX / esize) {
        sysmem_freeptr(x->storage);
        x->storage = nullptr;
        x->count = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    x->storage = sysmem_resizeptrclear(x->storage, n * esize);
    if (!x->storage) {
        x->count = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    x->count = n;
    return KIV_ERR_NONE;
}

// Copies a stored-value attribute together with its value. Fields that belong to one attribute
// alone are detached from the copy first, and then the value is duplicated under the source's
// lock.
object *attribute_clone(_attribute *x)
{
    if (!x)
        return nullptr;
    auto *y = reinterpret_cast<_attribute *>(object_clone_generic(&x->a.ob));
    if (!y)
        return nullptr;
    // The byte copy shares the source's storage, mutex and filters: the
    // copy gets its own of each before anything can use it.
    y->storage = nullptr;
    // A null mutex lets StoredLock make one for the copy when it is first needed.
    y->mutex = nullptr;
    y->count = 0;
    clone_filters(&y->a);
    StoredLock lock(x);
    // Read again under the lock, since the byte copy was made before the lock was taken and the
    // type has to match the block copied below.
    y->storagetype = x->storagetype;
    if (x->storage) {
        // Uses the block's real size and not count times element size: after "settype" the
        // declared type may have another width than the one the block was laid out for.
        const long bytes = sysmem_ptrsize(x->storage);
        y->storage = sysmem_newptr(bytes);
        // If no memory is left the copy is still returned, but empty, with its count at the 0 set
        // above.
        if (y->storage) {
            std::memcpy(y->storage, x->storage, static_cast<size_t>(bytes));
            y->count = x->count;
        }
    } else {
        // No block does not mean no elements: a type with no width has a count alone, and the copy
        // takes it over.
        y->count = x->count;
    }
    return &y->a.ob;
}

// Answers the "get_default" message. attr_setmethod sends it when asked to restore an accessor, so
// it need not know which attribute class it is dealing with. The other classes have counterparts
// that name their own accessors.
method attribute_get_default(_attr *)
{
    return as_method(attribute_method_get);
}

method attribute_set_default(_attr *)
{
    return as_method(attribute_method_set);
}

// --------------------------------------------------- thread-specific class

void threadspecific_free(_attribute_threadspecific *x)
{
    // The key belongs to this attribute alone, because threadspecific_clone makes a new one for
    // each copy.
    free_filters(&x->a);
    systhread_key_delete(x->key);
}

object *threadspecific_clone(_attribute_threadspecific *x)
{
    if (!x)
        return nullptr;
    // A new key: the copy starts with no per-thread values. Made first, so
    // that a copy never holds (and frees) the source's key.
    kiv_key key;
    if (systhread_key_create(&key, nullptr) != 0)
        return nullptr;
    auto *y = reinterpret_cast<_attribute_threadspecific *>(object_clone_generic(&x->a.ob));
    if (!y) {
        // No object holds the new key yet, so it has to be released here or it would leak.
        systhread_key_delete(key);
        return nullptr;
    }
    // Replaces the source's key that came over with the byte copy. Left in place, it would be
    // deleted twice, once by each attribute.
    y->key = key;
    clone_filters(&y->a);
    return &y->a.ob;
}

// There is one value per thread, whatever the type, so the size is fixed.
long threadspecific_getsize(_attr *)
{
    return 1;
}

// A request for another size is accepted and has no effect, so code that sends "size" to an
// attribute of unknown class does not see an error here.
kiv_err threadspecific_size(_attr *x, long)
{
    return x ? KIV_ERR_NONE : KIV_ERR_INVALID_PTR;
}

method threadspecific_get_default(_attr *)
{
    return as_method(attribute_threadspecific_method_get);
}

method threadspecific_set_default(_attr *)
{
    return as_method(attribute_threadspecific_method_set);
}

// ------------------------------------------------------- offset classes

void offset_free(_attr *x)
{
    // The value lives in the owner, so the filters are the one thing to free. The offset and
    // offset-array classes share this function for that reason.
    free_filters(x);
}

// Serves both offset classes. The generic copy brings the offsets and sizes along, and they stay
// valid because they are relative to whichever owner is passed at access time.
object *offset_clone(_attr *x)
{
    if (!x)
        return nullptr;
    auto *y = reinterpret_cast<_attr *>(object_clone_generic(&x->ob));
    if (!y)
        return nullptr;
    clone_filters(y);
    return &y->ob;
}

long offset_getsize(_attr *)
{
    return 1;
}

kiv_err offset_setoffset(_attr_offset *x, long offset)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    // Stored without a check, since the owner is not known here. The accessors test the offset
    // against the owner they are given at each get and set.
    x->offset = offset;
    return KIV_ERR_NONE;
}

long offset_getoffset(_attr_offset *x)
{
    return x ? x->offset : 0;
}

method offset_get_default(_attr *)
{
    return as_method(attr_offset_get);
}

method offset_set_default(_attr *)
{
    return as_method(attr_offset_set);
}

kiv_err array_setoffset(_attr_offset_array *x, long offset)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    x->offset = offset;
    return KIV_ERR_NONE;
}

long array_getoffset(_attr_offset_array *x)
{
    return x ? x->offset : 0;
}

kiv_err array_setoffsetcount(_attr_offset_array *x, long offset)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    // An offset of 0 means that there is no count field, and the accessors then treat the array as
    // fixed in length.
    x->offsetcount = offset;
    return KIV_ERR_NONE;
}

long array_getoffsetcount(_attr_offset_array *x)
{
    return x ? x->offsetcount : 0;
}

kiv_err array_setsize(_attr_offset_array *x, long size)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    // Must not be negative: the accessors use it as the upper bound of a clamp whose lower bound
    // is 0, and as a factor in byte counts.
    x->size = std::max(size, 0L);
    return KIV_ERR_NONE;
}

// The declared capacity, not the number of elements in use. With a count field that number lies in
// the owner, which this message does not receive.
long array_getsize(_attr_offset_array *x)
{
    return x ? x->size : 0;
}

method array_get_default(_attr *)
{
    return as_method(attr_offset_array_get);
}

method array_set_default(_attr *)
{
    return as_method(attr_offset_array_set);
}

// ------------------------------------------------------------- filters

kiv_err clip_filter(_attr_filter_clip *x, long ac, atom *av, object *, object *)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    if (!av || ac <= 0)
        return KIV_ERR_NONE;
    VType t = vtype_of(x->type);
    const bool integer = t == VType::Char || t == VType::Long || t == VType::Int32;
    const bool real = t == VType::Float32 || t == VType::Float64;
    if (!integer && !real)
        return KIV_ERR_NONE;
    for (long i = 0; i < ac; i++) {
        // Integers are also worked on as doubles, which hold whole numbers exactly up to 2 to the
        // power 53; larger ones may come back rounded.
        double v = atom_getfloat(&av[i]);
        if (x->usescale)
            v *= x->scale;
        if (x->usemin && v < x->min)
            v = x->min;
        if (x->usemax && v > x->max)
            v = x->max;
        if (integer) {
            // Passes through a float atom so that atom_toint makes the conversion: 2.9 becomes 2
            // and -2.9 becomes -2.
            atom f;
            atom_setfloat(&f, v);
            atom_setlong(&av[i], atom_toint(&f));   // truncated toward zero
        } else
            atom_setfloat(&av[i], v);
    }
    return KIV_ERR_NONE;
}

kiv_err proc_filter(_attr_filter_proc *x, long ac, atom *av, object *owner, object *attr)
{
    // An attribute set without an owner, as attribute_set_unshared does, ends here, and its values
    // go on without being filtered.
    if (!x || !x->proc || !owner || !attr)
        return KIV_ERR_INVALID_PTR;
    // The message carries the count and values first, while the callback takes owner and attribute
    // first.
    return fn_cast<attr_filter_proc_fn>(x->proc)(owner, attr, ac, av);
}

void proc_setproc(_attr_filter_proc *x, method fn)
{
    // A null function is accepted. proc_filter then returns an error, which run_filter drops, so
    // the filter stays installed but changes nothing.
    if (x)
        x->proc = fn;
}

method proc_getproc(_attr_filter_proc *x)
{
    return x ? x->proc : nullptr;
}

// ------------------------------------------------------------- classes

// "register": the attribute registers itself like any object.
object *attr_register(_attr *x, symbol *name_space, symbol *name)
{
    return object_register(name_space, name, &x->ob);
}

// Accepts a function of whatever signature and casts it to the generic method type. The compiler
// can no longer check the call, so a sender has to pass just the arguments that the function
// declares.
template <typename F>
void add(kivclass *c, F f, const char *name)
{
    class_addmethod(c, as_method(f), name, A_CANT, 0);
}

kivclass *make_class(const char *name, method mnew, method mfree, long size)
{
    return class_new(name, mnew, mfree, size, nullptr, A_CANT, 0);
}

// A clip filter's fields, each an offset attribute of the filter class.
void add_clip_attributes(kivclass *c)
{
    const auto &s = asyms();
    struct Field {
        const char *name;
        symbol *type;
        long offset;
    };
    // Each type has to match its field in width, as the offset accessors copy that many bytes into
    // the filter: 8 for a symbol or float64 and 1 for a char.
    const Field fields[] = {
        {"type", s.t_symbol, offsetof(_attr_filter_clip, type)},
        {"scale", s.t_float64, offsetof(_attr_filter_clip, scale)},
        {"min", s.t_float64, offsetof(_attr_filter_clip, min)},
        {"max", s.t_float64, offsetof(_attr_filter_clip, max)},
        {"usescale", s.t_char, offsetof(_attr_filter_clip, usescale)},
        {"usemin", s.t_char, offsetof(_attr_filter_clip, usemin)},
        {"usemax", s.t_char, offsetof(_attr_filter_clip, usemax)},
    };
    for (const Field &f : fields)
        class_addattr(c, attr_offset_new(f.name, f.type, 0, nullptr, nullptr, f.offset));
}

} // namespace

extern "C" {

// ---------------------------------------------------------- constructors

object *attribute_new(const char *name, symbol *type, long flags, method mget, method mset)
{
    if (!s_attribute_class)
        return nullptr;
    auto *x = reinterpret_cast<_attribute *>(object_alloc(s_attribute_class));
    if (!x)
        return nullptr;
    if (!type || type == ps_)
        type = asyms().t_atom;
    attr_fields_init(&x->a, name, type, flags, mget ? mget : as_method(attribute_method_get),
                     mset ? mset : as_method(attribute_method_set));
    // These four are set before the allocation, because freeobject below must find fields that can
    // be torn down.
    x->count = 1;
    x->storage = nullptr;
    x->mutex = nullptr;
    x->storagetype = type;
    long esize = stored_elem_size(&x->a);
    if (esize > 0)
        x->storage = sysmem_newptrclear(esize);
    if (esize > 0 && !x->storage) {
        freeobject(x);
        return nullptr;
    }
    return &x->a.ob;
}

object *attribute_threadspecific_new(const char *name, symbol *type, long flags, method mget,
                                     method mset)
{
    if (!s_threadspecific_class)
        return nullptr;
    // Made before the object, so that an attribute never exists without a key and a failure here
    // leaves nothing to undo.
    kiv_key key;
    if (systhread_key_create(&key, nullptr) != 0)
        return nullptr;
    auto *x = reinterpret_cast<_attribute_threadspecific *>(object_alloc(s_threadspecific_class));
    if (!x) {
        systhread_key_delete(key);
        return nullptr;
    }
    if (!type || type == ps_)
        type = asyms().t_atom;
    attr_fields_init(&x->a, name, type, flags,
                     mget ? mget : as_method(attribute_threadspecific_method_get),
                     mset ? mset : as_method(attribute_threadspecific_method_set));
    x->key = key;
    return &x->a.ob;
}

// The attribute holds no value, just a byte offset from the start of the owner passed to its
// accessors. A null or unknown type is kept as it is; such an attribute reads as 0 and stores
// nothing.
object *attr_offset_new(const char *name, symbol *type, long flags, method mget, method mset,
                        long offset)
{
    if (!s_offset_class)
        return nullptr;
    auto *x = reinterpret_cast<_attr_offset *>(object_alloc(s_offset_class));
    if (!x)
        return nullptr;
    attr_fields_init(&x->a, name, type, flags, mget ? mget : as_method(attr_offset_get),
                     mset ? mset : as_method(attr_offset_set));
    x->offset = offset;
    return &x->a.ob;
}

// size counts elements, while offset and offsetcount are byte positions in the owner. Note the
// parameter order: offsetcount comes before offset, and both are longs, so the compiler does not
// catch a swap.
object *attr_offset_array_new(const char *name, symbol *type, long size, long flags, method mget,
                              method mset, long offsetcount, long offset)
{
    if (!s_offset_array_class)
        return nullptr;
    auto *x = reinterpret_cast<_attr_offset_array *>(object_alloc(s_offset_array_class));
    if (!x)
        return nullptr;
    attr_fields_init(&x->a, name, type, flags, mget ? mget : as_method(attr_offset_array_get),
                     mset ? mset : as_method(attr_offset_array_set));
    x->offset = offset;
    x->size = std::max(size, 0L);
    x->offsetcount = offsetcount;
    return &x->a.ob;
}

object *attr_filter_clip_new(void)
{
    if (!s_clip_class)
        return nullptr;
    auto *x = reinterpret_cast<_attr_filter_clip *>(object_alloc(s_clip_class));
    if (!x)
        return nullptr;
    // A new filter limits float64 values to the range 0 to 1 with scaling off, so 1.5 becomes 1.
    // The scale of 1 means that switching usescale on changes nothing until a factor is set.
    x->type = asyms().t_float64;
    x->scale = 1.0;
    x->min = 0.0;
    x->max = 1.0;
    x->usescale = 0;
    x->usemin = 1;
    x->usemax = 1;
    return &x->ob;
}

object *attr_filter_proc_new(method fn)
{
    if (!s_proc_class)
        return nullptr;
    auto *x = reinterpret_cast<_attr_filter_proc *>(object_alloc(s_proc_class));
    if (!x)
        return nullptr;
    x->proc = fn;
    return &x->ob;
}

// ------------------------------------------------------------- set-up

void attr_setup_class(kivclass *c)
{
    if (!c)
        return;
    add(c, attr_getname, "getname");
    add(c, attr_gettype, "gettype");
    add(c, attr_getflags, "getflags");
    add(c, attr_setflags, "setflags");
    add(c, attr_setname, "setname");
    add(c, attr_settype, "settype");
    add(c, attr_getmethod, "getmethod");
    add(c, attr_setmethod, "setmethod");
    add(c, attr_getmethodtype, "getmethodtype");
    add(c, attr_canget, "canget");
    add(c, attr_canset, "canset");
    add(c, attr_usercanget, "usercanget");
    add(c, attr_usercanset, "usercanset");
    add(c, attr_filterget, "filterget");
    add(c, attr_filterset, "filterset");
    add(c, attr_get_filterset, "get_filterset");
    add(c, attr_get, "get");
    add(c, attr_set, "set");
    add(c, attr_gettext, "gettext");
    add(c, attr_getformat, "getformat");
    add(c, attr_register, "register");
    // Answers true, so an object can be asked whether it is an attribute.
    add(c, method_true, "class_attribute");
}

// Builds the six classes in turn; a repeated call returns at once when the first class exists.
// Each static pointer is set after its class has its messages and is registered, so a constructor
// cannot make objects of a half-filled class.
kiv_err attr_init(void)
{
    if (s_attribute_class)
        return KIV_ERR_NONE;
    const auto &s = asyms();   // also interns "atom_long"

    kivclass *c = make_class("attribute", as_method(attribute_new), as_method(attribute_free),
                             sizeof(_attribute));
    if (!c)
        return KIV_ERR_GENERIC;
    attr_setup_class(c);
    add(c, attribute_getsize, "getsize");
    add(c, attribute_size, "size");
    add(c, attribute_clone, "object_clone");
    add(c, attribute_get_default, "get_default");
    add(c, attribute_set_default, "set_default");
    class_register(s.nobox, c);
    s_attribute_class = c;

    c = make_class("attribute_threadspecific", as_method(attribute_threadspecific_new),
                   as_method(threadspecific_free), sizeof(_attribute_threadspecific));
    if (!c)
        return KIV_ERR_GENERIC;
    attr_setup_class(c);
    add(c, threadspecific_getsize, "getsize");
    add(c, threadspecific_size, "size");
    add(c, threadspecific_clone, "object_clone");
    add(c, threadspecific_get_default, "get_default");
    add(c, threadspecific_set_default, "set_default");
    class_register(s.nobox, c);
    s_threadspecific_class = c;

    c = make_class("attr_offset", as_method(attr_offset_new), as_method(offset_free),
                   sizeof(_attr_offset));
    if (!c)
        return KIV_ERR_GENERIC;
    attr_setup_class(c);
    add(c, offset_getsize, "getsize");
    add(c, offset_setoffset, "offset");
    add(c, offset_getoffset, "getoffset");
    add(c, offset_clone, "object_clone");
    add(c, offset_get_default, "get_default");
    add(c, offset_set_default, "set_default");
    class_register(s.nobox, c);
    s_offset_class = c;

    c = make_class("attr_offset_array", as_method(attr_offset_array_new), as_method(offset_free),
                   sizeof(_attr_offset_array));
    if (!c)
        return KIV_ERR_GENERIC;
    attr_setup_class(c);
    add(c, array_setoffset, "offset");
    add(c, array_getoffset, "getoffset");
    add(c, array_setoffsetcount, "offsetcount");
    add(c, array_getoffsetcount, "getoffsetcount");
    add(c, array_setsize, "size");
    add(c, array_getsize, "getsize");
    add(c, offset_clone, "object_clone");
    add(c, array_get_default, "get_default");
    add(c, array_set_default, "set_default");
    class_register(s.nobox, c);
    s_offset_array_class = c;

    // The filter classes come last: the clip filter's fields are offset
    // attributes.
    c = make_class("attr_filter_clip", as_method(attr_filter_clip_new), nullptr,
                   sizeof(_attr_filter_clip));
    if (!c)
        return KIV_ERR_GENERIC;
    add(c, clip_filter, "filter");
    // A clip filter owns nothing beyond its own fields, so the generic copy is enough.
    // clone_filters depends on this message when an attribute is copied.
    add(c, object_clone_generic, "object_clone");
    add_clip_attributes(c);
    class_register(s.nobox, c);
    s_clip_class = c;

    c = make_class("attr_filter_proc", as_method(attr_filter_proc_new), nullptr,
                   sizeof(_attr_filter_proc));
    if (!c)
        return KIV_ERR_GENERIC;
    add(c, proc_filter, "filter");
    add(c, proc_setproc, "setproc");
    add(c, proc_getproc, "getproc");
    add(c, object_clone_generic, "object_clone");
    class_register(s.nobox, c);
    s_proc_class = c;
    return KIV_ERR_NONE;
}

// ------------------------------------------------- messages as functions

symbol *attr_getname(_attr *x)
{
    return x ? x->name : ps_;
}

symbol *attr_gettype(_attr *x)
{
    return x ? x->type : nullptr;
}

uint64_t attr_getflags(_attr *x)
{
    return x ? x->flags : 0;
}

kiv_err attr_setflags(_attr *x, uint64_t flags)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    x->flags = flags;
    return KIV_ERR_NONE;
}

kiv_err attr_setname(_attr *x, symbol *name)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    x->name = name ? name : ps_;
    return KIV_ERR_NONE;
}

// Changes the declared type alone. A stored value keeps its old layout and reads as 0 until it is
// set or sized again, while an offset attribute reads the same owner bytes as the new type from
// the next access on.
kiv_err attr_settype(_attr *x, symbol *type)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    x->type = (type && type != ps_) ? type : asyms().t_atom;
    return KIV_ERR_NONE;
}

// Picks the function to call for "get" or "set". When a filter is installed this is the wrapper,
// which calls the plain accessor itself, so a caller of the returned method gets filtering without
// asking for it. Another symbol gives null.
method attr_getmethod(_attr *x, symbol *which)
{
    if (!x)
        return nullptr;
    if (which == asyms().get)
        return x->filterget ? as_method(attr_filterget_wrap) : x->get;
    if (which == asyms().set)
        return x->filterset ? as_method(attr_filterset_wrap) : x->set;
    return nullptr;
}

// Replaces the plain accessor beneath a filter, so an installed filter goes on working. A null
// method restores the default of the object's own class, found by message. A symbol other than
// "get" or "set" changes nothing and still returns no error.
kiv_err attr_setmethod(_attr *x, symbol *which, method m)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    const auto &s = asyms();
    if (which == s.get)
        x->get = m ? m : as_method(object_method(x, s.get_default));
    else if (which == s.set)
        x->set = m ? m : as_method(object_method(x, s.set_default));
    return KIV_ERR_NONE;
}

// Reads the accessor's calling form from the attribute's flags. When several bits are set the
// first match counts: base and base*2 together give 66, not 65. With none set the answer is
// A_GIMME.
long attr_getmethodtype(_attr *x, symbol *which)
{
    if (!x)
        return A_GIMME;
    const auto &s = asyms();
    uint64_t base;
    if (which == s.get)
        base = ATTR_FLAG_GET_FORM65;
    else if (which == s.set)
        base = ATTR_FLAG_SET_FORM65;
    else
        return A_GIMME;
    // The form bits are base, base*2, base*4, base*8 for the codes 65, 66,
    // 67, 68, asked in the order 68, 66, 67, 65.
    if (x->flags & (base << 3))
        return 68;
    if (x->flags & (base << 1))
        return 66;
    if (x->flags & (base << 2))
        return 67;
    if (x->flags & base)
        return 65;
    return A_GIMME;
}

// The flags record what is forbidden, so an attribute with none set allows everything. attr_get
// and attr_set do not look at them; a caller that has to honour them asks here first. The user
// variants test separate bits.
long attr_canget(_attr *x)
{
    return x && !(x->flags & ATTR_FLAG_NOT_GETTABLE);
}

long attr_canset(_attr *x)
{
    return x && !(x->flags & ATTR_FLAG_NOT_SETTABLE);
}

long attr_usercanget(_attr *x)
{
    return x && !(x->flags & ATTR_FLAG_USER_NOT_GETTABLE);
}

long attr_usercanset(_attr *x)
{
    return x && !(x->flags & ATTR_FLAG_USER_NOT_SETTABLE);
}

} // extern "C"

namespace {

// Puts a filter in the slot and takes ownership of it; null removes the current one. On an error
// the slot is unchanged and the filter still belongs to the caller.
kiv_err install_filter(_attr *x, object *&slot, object *filter)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    // object_getmethod gives method_false for a message the object does not answer, so an object
    // without "filter" is refused.
    if (filter && object_getmethod(filter, asyms().filter) == as_method(method_false))
        return KIV_ERR_GENERIC;
    // Installing the same filter again must stop here, or the code below would free it while the
    // slot still pointed at it.
    if (slot == filter)
        return KIV_ERR_NONE;
    object *old = slot;
    // The slot is changed before the old filter is freed, so it does not point at freed memory
    // while that filter's own clean-up runs.
    slot = filter;
    if (old)
        object_free(old);
    return KIV_ERR_NONE;
}

} // namespace

extern "C" {

kiv_err attr_filterget(_attr *x, object *filter)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    return install_filter(x, x->filterget, filter);
}

kiv_err attr_filterset(_attr *x, object *filter)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    return install_filter(x, x->filterset, filter);
}

// Lends the pointer out. The attribute still owns the filter and frees it when it is replaced or
// when the attribute goes.
object *attr_get_filterset(_attr *x)
{
    return x ? x->filterset : nullptr;
}

// The accessor's own result is not passed on, so a caller cannot learn of a failure from the
// return value. Those in this file start with a count of 0 and a null pointer and look at what
// comes back.
kiv_err attr_get(_attr *x, object *owner, long *ac, atom **av)
{
    if (method m = attr_getmethod(x, asyms().get))
        fn_cast<kiv_err (*)(object *, _attr *, long *, atom **)>(m)(owner, x, ac, av);
    return KIV_ERR_NONE;
}

kiv_err attr_set(_attr *x, object *owner, long ac, atom *av)
{
    if (method m = attr_getmethod(x, asyms().set))
        fn_cast<kiv_err (*)(object *, _attr *, long, atom *)>(m)(owner, x, ac, av);
    return KIV_ERR_NONE;
}

// Turns the value into one line of text: fetch the atoms, cut the list, format it, cut the line,
// then copy it out. An empty value or a kind that has no text returns without an error and leaves
// text and textsize as they were.
kiv_err attr_gettext(_attr *x, object *owner, long *textsize, char **text, long maxatoms,
                     long maxchars, long flags)
{
    if (!x || !owner || !textsize || !text)
        return KIV_ERR_GENERIC;
    symbol *type = x->type;
    // A count of 0 with a null pointer asks the getter to allocate the block. It then belongs to
    // this function and is freed on both paths below.
    long ac = 0;
    atom *av = nullptr;
    attr_get(x, owner, &ac, &av);
    const VType t = vtype_of(type);
    const bool shown = t == VType::Long || t == VType::Int32 || t == VType::Char ||
                       t == VType::Sym || t == VType::Float32 || t == VType::Float64 ||
                       t == VType::Atom;
    if (ac <= 0 || !av || !shown) {
        if (av)
            sysmem_freeptr(av);
        return KIV_ERR_NONE;
    }
    bool cut = false;
    long shown_atoms = ac;
    // Just the numeric kinds are cut by atom count: ten floats with maxatoms at 4 give four
    // numbers and the mark. Symbols and mixed atoms are limited by maxchars alone.
    if (t != VType::Sym && t != VType::Atom && maxatoms > 0 && maxatoms < ac) {
        shown_atoms = maxatoms;
        cut = true;
    }
    long size = 0;
    char *whole = nullptr;
    atom_gettext(shown_atoms, av, &size, &whole, flags);
    sysmem_freeptr(av);
    if (!whole)
        return KIV_ERR_NONE;
    std::string line(whole);
    sysmem_freeptr(whole);
    // The limit counts characters, not bytes, and charset_utf8_offset turns it into a byte
    // position so that the cut does not split a character. Three characters of "héllo" take 4
    // bytes.
    if (maxchars > 0 && maxchars < charset_utf8_count(line.c_str(), nullptr)) {
        long bytes = 0;
        charset_utf8_offset(line.data(), maxchars, &bytes);
        line.resize(static_cast<size_t>(bytes));
        cut = true;
    }
    // The mark is added after the cut and comes on top of maxchars: a limit of 5 can give 9
    // characters.
    if (cut)
        line += " ...";
    if (*textsize <= 0 || !*text) {
        // The text, its terminator and, when cut, room for the mark.
        long need = static_cast<long>(line.size()) + 1;
        *text = static_cast<char *>(sysmem_newptr(need));
        if (!*text) {
            *textsize = 0;
            return KIV_ERR_NONE;
        }
        *textsize = need;
    }
    // Both cases end here. For a buffer supplied by the caller, textsize is its capacity in bytes
    // and is left as given, so longer text is shortened to fit.
    strncpy_zero(*text, line.c_str(), *textsize);
    return KIV_ERR_NONE;
}

// Builds the arguments $1, $2 and so on, one per element of the attribute's value, for use in a
// message text.
kiv_err attr_getformat(_attr *x, object *owner, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    // At most $1..$9: the dollar arguments a message box text can name.
    constexpr long kMaxDollars = 9;
    // Sizes from 5 on are checked against the value actually held.
    constexpr long kCheckFrom = 5;
    // The message's answer comes back as a pointer, and its bits are the number itself.
    long n = reinterpret_cast<long>(object_method(x, asyms().getsize));
    if (n >= kCheckFrom) {
        // Fetches the whole value just to count it. An array declared with 64 elements but holding
        // 3 gives three arguments and not nine.
        long vc = 0;
        atom *vv = nullptr;
        attr_get(x, owner, &vc, &vv);
        if (vc > 0)
            n = vc;
        if (vv)
            sysmem_freeptr(vv);
    }
    // The result runs from 1 to 9: an empty attribute still gets $1, and twelve elements get nine
    // arguments.
    n = std::clamp(n, 1L, kMaxDollars);
    if (*ac <= 0 || !*av) {
        *av = new_atoms(n);
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    for (long i = 0; i < n; i++) {
        (*av)[i].type = A_DOLLAR;
        (*av)[i].value.integer = i + 1;
    }
    *ac = n;
    return KIV_ERR_NONE;
}

// ------------------------------------------------------- default accessors

kiv_err attribute_method_get(object *, _attr *xa, long *ac, atom **av)
{
    auto *x = reinterpret_cast<_attribute *>(xa);
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    StoredLock lock(x);
    long n = x->count;
    // The getters share this convention. A count above 0 with a non-null pointer is the caller's
    // own block, filled up to that count: room for 2 with 5 elements held gives 2. Otherwise the
    // getter allocates a block, which the caller frees.
    if (*ac > 0 && *av) {
        n = std::min(*ac, n);
    } else if (n == 0) {
        *ac = 0;
        *av = nullptr;
        return KIV_ERR_NONE;
    } else {
        *av = new_atoms(n);
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    // The lock is still held, so a set on another thread cannot free or replace the block while it
    // is being read.
    const VType t = vtype_of(x->a.type);
    const long esize = vtype_size(t);
    const char *base = static_cast<const char *>(x->storage);
    // Elements laid out for another type ("settype" does not convert them)
    // read as 0.
    const bool readable = base && esize > 0 && vtype_of(x->storagetype) == t;
    for (long i = 0; i < n; i++) {
        if (readable)
            read_elem(t, base + i * esize, &(*av)[i], false);
        else
            atom_setlong(&(*av)[i], 0);
    }
    *ac = n;
    return KIV_ERR_NONE;
}

// Replaces the whole value, so the number of atoms given becomes the new element count. When count
// and layout already match, the block is reused without an allocation.
kiv_err attribute_method_set(object *, _attr *xa, long ac, atom *av)
{
    auto *x = reinterpret_cast<_attribute *>(xa);
    if (!x)
        return KIV_ERR_INVALID_PTR;
    StoredLock lock(x);
    // Setting nothing empties the attribute. The next get then returns a count of 0.
    if (ac <= 0 || !av) {
        if (x->storage)
            sysmem_freeptr(x->storage);
        x->storage = nullptr;
        x->count = 0;
        return KIV_ERR_NONE;
    }
    const VType t = vtype_of(x->a.type);
    const long esize = stored_elem_size(&x->a);
    // A block laid out for another type ("settype" does not convert it) is
    // replaced like one of another count.
    if (ac != x->count || vtype_of(x->storagetype) != t || (esize > 0 && !x->storage)) {
        if (x->storage)
            sysmem_freeptr(x->storage);
        x->storage = nullptr;
        // Zeroed before the allocation, so that both early returns below leave an empty attribute
        // and not a count without a block.
        x->count = 0;
        if (esize > 0) {
            if (ac > LONG_MAX / esize)
                return KIV_ERR_OUT_OF_MEM;
            x->storage = sysmem_newptr(ac * esize);
            if (!x->storage)
                return KIV_ERR_OUT_OF_MEM;
        }
        x->count = ac;
        x->storagetype = x->a.type;
    }
    char *base = static_cast<char *>(x->storage);
    // There is no block for a type with no width. The count is kept, the values are dropped, and
    // the getter returns zeros.
    if (base) {
        for (long i = 0; i < ac; i++)
            write_elem(t, base + i * esize, &av[i], false);
    }
    return KIV_ERR_NONE;
}

kiv_err attribute_threadspecific_method_get(object *, _attr *xa, long *ac, atom **av)
{
    auto *x = reinterpret_cast<_attribute_threadspecific *>(xa);
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    // The pointer slot carries the integer itself and is not followed, so a thread's value needs
    // no memory of its own.
    auto value = reinterpret_cast<intptr_t>(systhread_getspecific(x->key));
    if (*ac <= 0 || !*av) {
        *av = new_atoms(1);
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    // The declared type is not consulted: the value comes back as an integer whatever the
    // attribute's type says.
    atom_setlong(*av, value);
    *ac = 1;
    return KIV_ERR_NONE;
}

kiv_err attribute_threadspecific_method_set(object *, _attr *xa, long ac, atom *av)
{
    auto *x = reinterpret_cast<_attribute_threadspecific *>(xa);
    if (!x)
        return KIV_ERR_INVALID_PTR;
    // An empty set stores 0 for the calling thread. Other threads keep their own values, so no
    // lock is needed.
    intptr_t value = (ac > 0 && av) ? static_cast<intptr_t>(atom_getlong(av)) : 0;
    systhread_setspecific(x->key, reinterpret_cast<void *>(value));
    return KIV_ERR_NONE;
}

kiv_err attr_offset_get(object *owner, _attr *xa, long *ac, atom **av)
{
    auto *x = reinterpret_cast<_attr_offset *>(xa);
    if (!x || !owner || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    const VType t = vtype_of(x->a.type);
    // Checked before anything is allocated or written, so on this error the caller's count and
    // pointer are unchanged. A type with no width asks for 0 bytes, and then just the offset is
    // tested.
    if (!inside_owner(owner, x->offset, vtype_size(t)))
        return KIV_ERR_GENERIC;
    if (*ac <= 0 || !*av) {
        *av = new_atoms(1);
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    *ac = 1;
    read_elem(t, at(owner, x->offset), *av, true);
    return KIV_ERR_NONE;
}

kiv_err attr_offset_set(object *owner, _attr *xa, long ac, atom *av)
{
    auto *x = reinterpret_cast<_attr_offset *>(xa);
    // Exactly one element is stored and further atoms are ignored. Unlike a stored value, an
    // offset attribute cannot be emptied, so having no atoms is an error.
    if (!x || !owner || ac <= 0 || !av)
        return KIV_ERR_INVALID_PTR;
    const VType t = vtype_of(x->a.type);
    if (!inside_owner(owner, x->offset, vtype_size(t)))
        return KIV_ERR_GENERIC;
    write_elem(t, at(owner, x->offset), av, true);
    return KIV_ERR_NONE;
}

} // extern "C"

namespace {

// The element width of an array attribute: "filepath" is not supported in
// arrays and, like unknown types, reads as 0 and stores nothing.
long array_elem_size(VType t)
{
    return t == VType::Filepath ? 0 : vtype_size(t);
}

// Whether the whole declared array (and the count field, when there is
// one) lies inside the owner.
bool array_inside(const object *owner, const _attr_offset_array *x, long esize)
{
    if (esize > 0 && x->size > (LONG_MAX - x->offset) / esize)
        return false;
    // Tests the declared capacity and not the part in use, so the accessors can touch up to size
    // elements without another check. With an element size of 0 the span is empty and just the
    // offset counts.
    if (!inside_owner(owner, x->offset, x->size * esize))
        return false;
    return !x->offsetcount || inside_owner(owner, x->offsetcount, sizeof(long));
}

} // namespace

extern "C" {

kiv_err attr_offset_array_get(object *owner, _attr *xa, long *ac, atom **av)
{
    auto *x = reinterpret_cast<_attr_offset_array *>(xa);
    if (!x || !owner || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    const VType t = vtype_of(x->a.type);
    const long esize = array_elem_size(t);
    if (!array_inside(owner, x, esize))
        return KIV_ERR_GENERIC;
    // Without a count field, the array is taken as full.
    long current = x->size;
    if (x->offsetcount) {
        long stored;
        std::memcpy(&stored, at(owner, x->offsetcount), sizeof stored);
        // The count is a plain field that the owner may set to whatever it likes, so it is held to
        // the declared range: with a size of 8, a stored 20 reads as 8 and a stored -1 as 0.
        current = std::clamp(stored, 0L, x->size);
    }
    long n = current;
    if (*ac > 0 && *av) {
        n = std::min(*ac, current);
    } else if (n == 0) {
        *ac = 0;
        *av = nullptr;
        return KIV_ERR_NONE;
    } else {
        *av = new_atoms(n);
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    const char *base = at(owner, x->offset);
    for (long i = 0; i < n; i++) {
        if (esize > 0)
            read_elem(t, base + i * esize, &(*av)[i], false);
        else
            atom_setlong(&(*av)[i], 0);
    }
    *ac = n;
    return KIV_ERR_NONE;
}

kiv_err attr_offset_array_set(object *owner, _attr *xa, long ac, atom *av)
{
    auto *x = reinterpret_cast<_attr_offset_array *>(xa);
    if (!x || !owner)
        return KIV_ERR_INVALID_PTR;
    const VType t = vtype_of(x->a.type);
    const long esize = array_elem_size(t);
    if (!array_inside(owner, x, esize))
        return KIV_ERR_GENERIC;
    // Atoms beyond the declared size are dropped, and a null list counts as empty.
    const long n = av ? std::clamp(ac, 0L, x->size) : 0;
    char *base = at(owner, x->offset);
    if (esize > 0) {
        for (long i = 0; i < n; i++)
            write_elem(t, base + i * esize, &av[i], false);
    }
    if (x->offsetcount) {
        // Written as a long, the width in which the getter reads it back. Elements past the new
        // count keep their old bytes, which the getter no longer reports.
        std::memcpy(at(owner, x->offsetcount), &n, sizeof n);
        return KIV_ERR_NONE;
    }
    // Without a count field the array always holds `size` elements: the
    // ones not given are cleared, except atoms, which stay as they were.
    if (esize > 0 && t != VType::Atom)
        std::memset(base + n * esize, 0, static_cast<size_t>((x->size - n) * esize));
    return KIV_ERR_NONE;
}

// Runs the plain getter and then filters its result in the block handed to the caller; the value
// held by the owner or attribute is not changed.
kiv_err attr_filterget_wrap(object *owner, _attr *x, long *ac, atom **av)
{
    if (!x || !x->filterget)
        return KIV_ERR_INVALID_PTR;
    // Uses x->get directly. attr_getmethod would return this same wrapper while a filter is
    // installed, and the call would never end.
    kiv_err err = fn_cast<attr_getter_fn>(x->get)(owner, &x->ob, ac, av);
    if (ac && av)
        run_filter(x->filterget, *ac, *av, owner, x);
    return err;
}

kiv_err attr_filterset_wrap(object *owner, _attr *x, long ac, atom *av)
{
    if (!x || !x->filterset)
        return KIV_ERR_INVALID_PTR;
    // The filter works on a copy, so the caller's atoms are not altered. The copy has a fixed
    // length, and atoms beyond ATTR_FILTER_ATOMS_MAX are dropped before the setter sees them.
    atom copy[ATTR_FILTER_ATOMS_MAX];
    long n = av ? std::clamp(ac, 0L, static_cast<long>(ATTR_FILTER_ATOMS_MAX)) : 0;
    if (n > 0)
        std::memcpy(copy, av, sizeof(atom) * static_cast<size_t>(n));
    run_filter(x->filterset, n, copy, owner, x);
    // With no atoms the setter still receives a non-null pointer, so it has to go by the count. A
    // stored value is emptied by such a call.
    return fn_cast<attr_setter_fn>(x->set)(owner, &x->ob, n, copy);
}

} // extern "C"

namespace kiv {

namespace {

// Whether attr is of one of the kernel's own attribute classes, whose
// "getname" and "set" are attr_getname and attr_set: class set-up passes
// thousands of attributes through both, and the dispatch of the message
// cost more than the answer. A class of another kind, or one whose objects
// may carry methods of their own, is sent the message as before.
bool plain_attribute(const object *attr)
{
    // The marker word must be checked before class_of, as in inside_owner.
    if (!attr || !attr->messlist || class_word(attr->messlist - 1) != KIV_CLASS_WORD)
        return false;
    const kivclass *c = class_of(attr);
    // The class pointers are null before attr_init, so c is tested first; otherwise an object
    // without a class could match one of them.
    return c && !(c->flags & CLASS_FLAG_OBJECT_METHOD) &&
           (c == s_attribute_class || c == s_offset_class || c == s_offset_array_class ||
            c == s_threadspecific_class);
}

} // namespace

// Sets a first value without locking. The attribute must not be reachable from another thread
// until this returns. There is no owner, so null is passed in its place, and accessors that need
// an owner refuse the call.
void attribute_set_unshared(object *attr, long ac, atom *av)
{
    // The earlier value is kept and put back, so a nested call for another attribute does not end
    // the outer one's exemption. Left set, the pointer would let this thread skip the lock after
    // the attribute is shared.
    const _attribute *was = t_unshared;
    t_unshared = reinterpret_cast<const _attribute *>(attr);
    if (plain_attribute(attr))
        attr_set(reinterpret_cast<_attr *>(attr), nullptr, ac, av);
    else
        object_method(attr, syms().set, nullptr, reinterpret_cast<void *>(ac), av);
    t_unshared = was;
}

symbol *attribute_name(object *attr)
{
    // Reads the same field that attr_getname returns, without sending a message. Other objects are
    // asked through "getname", since their class may answer it in its own way.
    if (plain_attribute(attr))
        return reinterpret_cast<_attr *>(attr)->name;
    return static_cast<symbol *>(object_method(attr, syms().getname));
}

} // namespace kiv
