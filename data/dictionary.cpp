/*
 * Keeps keyed atoms in insertion order and gives them out as numbers, symbols, strings, arrays,
 * nested dictionaries, JSON text or files. Entries start in a small block reached through the
 * block_ functions; when one of these answers full, the caller goes on to the hash table, which
 * finds entries by key, and the order list, which owns them. Getters may rewrite a stored string
 * object as a symbol, so reading can change an entry. Cloning, dumping and freeing follow nested
 * containers with explicit lists instead of recursion. Values belong to the dictionary unless the
 * entry's flags say otherwise.
 */
#include "data/dictionary.h"

#include "data/atomicfile.h"
#include "data/fileio_internal.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/atomarray.h"
#include "data/binbuf.h"
#include "data/classdict.h"
#include "data/dictionary_internal.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "data/kivstring.h"
#include "kernel/direct_methods.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/prefetch.h"
#include "kernel/registry.h"
#include "kernel/sysmem_internal.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"

namespace {

// Held while dictionary_initclass registers the classes, so that two threads making their first
// dictionary do not both register them.
std::mutex s_init_mutex;
// Stored last by dictionary_initclass: a thread that finds it set also finds the entry class and
// the messages of both classes in place.
std::atomic<kivclass *> s_dictionary_class{nullptr};
std::atomic<kivclass *> s_entry_class{nullptr};

/* Dictionaries alive in the process, published as "dictionary_instances". */
std::atomic<long> s_instances{0};

/* A function as a message-list entry; the detour through void (*)(void)
 * says the cast is meant. */
using kiv::as_method;

// Symbols used as keys, class names and messages here, looked up once so that each use is a
// pointer instead of a search by name.
struct Symbols {
    symbol *empty, *nobox, *atomarray, *dictionary, *string, *instances, *entry_new, *style,
        *poundP;
};

const Symbols &syms()
{
    // A local static is initialised once, at the first call, even when several threads arrive
    // together.
    static const Symbols s = {gensym(""),
                              gensym("nobox"),
                              gensym("atomarray"),
                              gensym("dictionary"),
                              gensym("string"),
                              gensym("dictionary_instances"),
                              gensym("hashtab_entry_new"),
                              gensym("style"),
                              gensym("#P")};
    return s;
}

void publish_instances(long n)
{
    // "l" takes a 32-bit integer.
    g_kiv_hooks.kivdebug_setformat(syms().instances, "l", static_cast<int>(n));
}

/* Entry flags that keep the value out of the dictionary's hands. */
constexpr long kKeepValue = DICTIONARY_ENTRY_NOFREE | DICTIONARY_ENTRY_DATA;
/* The flag of another piece of the system that would have the value freed
 * as a memory block; refused. */
constexpr long kMemoryFlag = 4;

/* The key paths of dictionary_get_ex are copied into this many bytes. */
constexpr size_t kKeyPathMax = 2047;
/* Size of the error buffer of dictionary_get_ex, which takes none. */
constexpr long kGetExErrorSize = 2048;
/* A dumped value is cut to this many characters. */
constexpr size_t kDumpValueMax = 2047;

using kiv_dict::BlockAnswer;

// Finds the entry wherever the dictionary keeps it now. The block is asked first: done means
// found, full sends the search to the table, and other answers mean there is no such entry. The
// pointer is borrowed from the dictionary and must not be freed.
_dictionary_entry *entry_of(_dictionary *d, symbol *key)
{
    if (!d)
        return nullptr;
    _dictionary_entry *e = nullptr;
    switch (kiv_dict::block_lookup(d, key, &e)) {
    case BlockAnswer::done:
        return e;
    case BlockAnswer::full:
        break;
    default:
        return nullptr;
    }
    void *v = nullptr;
    if (hashtab_lookup(d->table, key, &v) != KIV_ERR_NONE)
        return nullptr;
    return static_cast<_dictionary_entry *>(v);
}

// Also serves to detach a value from its entry: append_atom stores this in an entry it is about to
// free, so that the free finds no object to release.
atom empty_atom()
{
    atom a;
    a.type = A_NOTHING;
    a.value.integer = 0;
    return a;
}

atom object_atom(object *o)
{
    atom a;
    a.type = A_OBJ;
    a.value.obj = o;
    return a;
}

/* Turns a string atom into the symbol of its text; the string is freed
 * when its holder owns it. */
void to_symbol(atom *a, bool owned)
{
    // Atoms that hold anything but a string object pass through unchanged, so callers need not
    // test the type first.
    if (a->type != A_OBJ || !kiv_dict::is_string(a->value.obj))
        return;
    // Kept aside because atom_setsym overwrites the atom that points at the string.
    object *s = a->value.obj;
    // The symbol is made before the string is released, since text points into the string. A
    // string without text becomes the symbol with an empty name.
    const char *text = string_getptr(reinterpret_cast<_string *>(s));
    atom_setsym(a, gensym(text ? text : ""));
    if (owned)
        kiv_dict::release_object(s);
}

/* The conversion of the getters, on an entry's value: an array's string
 * atoms, or the value itself. */
void convert_entry(_dictionary_entry *e)
{
    // An array decides by its own ownership flag whether its converted strings are freed; for a
    // single value the entry's flags decide. Using the wrong one would leak a string or free one
    // that somebody else still holds.
    atom *v = &e->value;
    if (v->type != A_OBJ)
        return;
    if (kiv_dict::is_atomarray(v->value.obj)) {
        auto *a = reinterpret_cast<_atomarray *>(v->value.obj);
        const bool owned = (a->flags & ATOMARRAY_FLAG_OWNS) != 0;
        for (atom_long i = 0; i < a->count; ++i)
            to_symbol(a->atoms + i, owned);
    } else {
        to_symbol(v, !(e->flags & kKeepValue));
    }
}

/* The value of the key after conversion, or null when it is missing. */
_dictionary_entry *converted(_dictionary *d, symbol *key)
{
    // Arrays stay as they are here, because the callers want one value or the container itself;
    // convert_entry is the function that goes into the elements.
    _dictionary_entry *e = entry_of(d, key);
    if (e && e->value.type == A_OBJ && !kiv_dict::is_atomarray(e->value.value.obj))
        to_symbol(&e->value, !(e->flags & kKeepValue));
    return e;
}

// A single value is presented as an array of one that points into the entry, so callers handle
// both shapes alike. The atoms are the dictionary's own storage: they must not be freed, and
// storing to the key again can make the pointer stale.
void entry_atoms(_dictionary_entry *e, long convert, atom_long *count, atom **atoms)
{
    if (convert)
        convert_entry(e);
    if (e->value.type == A_OBJ && kiv_dict::is_atomarray(e->value.value.obj)) {
        auto *a = reinterpret_cast<_atomarray *>(e->value.value.obj);
        *count = a->count;
        *atoms = a->atoms;
    } else {
        *count = 1;
        *atoms = &e->value;
    }
}

/* The entries in insertion order, read under the list's lock. */
std::vector<_dictionary_entry *> entries_of(_dictionary *d)
{
    std::vector<_dictionary_entry *> out;
    if (!d)
        return out;
    const auto add = [](_dictionary_entry *e, void *arg) {
        static_cast<std::vector<_dictionary_entry *> *>(arg)->push_back(e);
    };
    // Any answer but full ends here, with whatever entries the block has passed to add. A
    // dictionary without an order list gives an empty vector.
    if (kiv_dict::block_entries(d, add, &out) != BlockAnswer::full || !d->order)
        return out;
    out.reserve(static_cast<size_t>(linklist_getsize(d->order)));
    linklist_funall(
        d->order,
        [](void *o, void *arg) -> long {
            static_cast<std::vector<_dictionary_entry *> *>(arg)->push_back(
                static_cast<_dictionary_entry *>(o));
            return 0;
        },
        &out);
    return out;
}

/* A new empty table and order list for d (which has no entries). */
bool make_containers(_dictionary *d, long slots)
{
    // Both are made or neither: other code takes a table to mean that the order list exists too,
    // as make_readonly_unshared does, so a half-made pair is undone.
    d->table = hashtab_new(slots);
    d->order = linklist_new();
    if (d->table && d->order)
        return true;
    if (d->table)
        object_free(d->table);
    if (d->order)
        object_free(d->order);
    d->table = nullptr;
    d->order = nullptr;
    return false;
}

/* Frees the table without its values, then the order list, which frees
 * every entry and so every owned value; or the entry block with its
 * entries. */
void free_containers(_dictionary *d)
{
    kiv_dict::block_free(d);
    if (d->table)
        hashtab_chuck(d->table);
    // Cleared so that the dictionary can be filled again after dictionary_clear, and so that a
    // later free finds no container left.
    d->table = nullptr;
    if (d->order)
        object_free(d->order);
    d->order = nullptr;
}

/* ------------------------------------------------------------- cloning */

/* The containers whose content is still to be cloned: a clone is first
 * made empty (a dictionary) or with the source's atoms (an array) and
 * filled when its turn comes, so that cloning a tree takes a list instead
 * of the stack. */
struct CloneTask {
    // Read when the task runs, so it must stay alive until then.
    object *source;
    // May already be stored in its parent while it is still empty or, for an array, still shares
    // the source's objects.
    object *clone;
};

// Tells clone_object_queued whether an array's plain copy is enough. The scan stops at the first
// object, whatever its class.
bool holds_objects(const _atomarray *a)
{
    for (atom_long i = 0; i < a->count; ++i)
        if (a->atoms[i].type == A_OBJ)
            return true;
    return false;
}

/* The entries of a dictionary in insertion order, read under its order
 * list's lock, kept without a heap block when they are few (a box's
 * dictionary, cloned once per box made, has a handful). */
class EntrySnapshot {
public:
    // Collects the pointers up front, so that the loops over a snapshot append to a dictionary
    // with no walk of the source still under way. The entries themselves are not copied and must
    // stay alive while the snapshot is read.
    explicit EntrySnapshot(_dictionary *d)
    {
        if (!d)
            return;
        const auto add_entry = [](_dictionary_entry *e, void *self) { add(e, self); };
        if (kiv_dict::block_entries(d, add_entry, this) == BlockAnswer::full && d->order)
            linklist_funall(d->order, &EntrySnapshot::add, this);
    }
    // more_ stays empty up to 16 entries and then holds them all, so one pointer range covers
    // either case.
    _dictionary_entry *const *begin() const { return more_.empty() ? few_ : more_.data(); }
    _dictionary_entry *const *end() const { return begin() + count_; }

private:
    /* Entries kept in place; more go to the heap. */
    static constexpr size_t kFew = 16;

    static long add(void *o, void *arg)
    {
        auto *self = static_cast<EntrySnapshot *>(arg);
        auto *e = static_cast<_dictionary_entry *>(o);
        if (self->count_ < kFew) {
            self->few_[self->count_++] = e;
            return 0;
        }
        // The 17th entry moves the list to the heap: the 16 kept in place are copied first, then
        // this one follows, which leaves 17 in more_ with their order unchanged.
        if (self->more_.empty())
            self->more_.assign(self->few_, self->few_ + kFew);
        self->more_.push_back(e);
        self->count_++;
        return 0;
    }

    // Left uninitialised: while more_ is empty the first count_ slots are valid, and the rest must
    // not be read.
    _dictionary_entry *few_[kFew];
    std::vector<_dictionary_entry *> more_;
    size_t count_ = 0;
};

/* A clone of one object: dictionaries and arrays are made here and queued
 * for their content, strings cloned at once, other objects cloned by
 * their class. Null when it cannot be cloned. */
object *clone_object_queued(object *o, std::vector<CloneTask> &tasks)
{
    if (!o)
        return nullptr;
    object *clone = nullptr;
    if (kiv_dict::is_dictionary(o)) {
        // Made empty: its entries are added when run_clone_tasks reaches the task pushed below.
        clone = reinterpret_cast<object *>(dictionary_new());
    } else if (kiv_dict::is_atomarray(o)) {
        auto *src = reinterpret_cast<_atomarray *>(o);
        // At this point the copy holds the same object pointers as the source; run_clone_tasks
        // replaces them one by one.
        _atomarray *a = atomarray_new(static_cast<long>(src->count), src->atoms);
        if (a && a->count != src->count) {   // the block could not be had
            object_free(a);
            a = nullptr;
        }
        if (a && !holds_objects(a)) {
            // Numbers and symbols only: the copy is the whole clone.
            a->flags = src->flags;
            return reinterpret_cast<object *>(a);
        }
        if (a) {
            // Until its turn the clone shares the source's objects: it must
            // not own them yet.
            a->flags = 0;
            clone = reinterpret_cast<object *>(a);
        }
    } else if (kiv_dict::is_string(o)) {
        // A string holds no nested objects, so it is finished here and needs no task.
        return reinterpret_cast<object *>(string_clone(reinterpret_cast<_string *>(o)));
    } else {
        return object_clone(o);
    }
    if (clone) {
        try {
            tasks.push_back({o, clone});
        } catch (...) {
            // A clone that cannot be queued would stay unfilled, so it is dropped. An array's
            // flags are still 0 here, which keeps the source's objects from being freed with it.
            object_free(clone);
            clone = nullptr;
        }
    }
    return clone;
}

const char *classname_text(object *o)
{
    // A null object gets a text of its own, so that the log lines can name whatever failed to
    // clone.
    return o ? object_classname(o)->name : "<NULL>";
}

/* Appends the clone of one entry to dst, as clone_cb does; who names the
 * callback in the log line. */
void clone_entry_into(_dictionary_entry *e, _dictionary *dst, std::vector<CloneTask> &tasks,
                      const char *who)
{
    const atom &v = e->value;
    // Three cases follow: plain atoms are copied, objects the entry does not own are shared under
    // the same flags so that neither dictionary frees them, and owned objects are cloned.
    if (v.type != A_OBJ) {
        kiv_dict::append_atom(dst, e->key, &v, 0);
        return;
    }
    if (e->flags & kKeepValue) {
        kiv_dict::append_atom(dst, e->key, &v, static_cast<long>(e->flags));
        return;
    }
    object *clone = clone_object_queued(v.value.obj, tasks);
    // The failure is logged and the key is appended all the same, with a null object as its value,
    // so the rest of the copy goes on.
    if (!clone)
        cpost("%s: non-clonable entity for key %s; class is %s", who, e->key->name,
              classname_text(v.value.obj));
    atom a = object_atom(clone);
    if (kiv_dict::append_atom(dst, e->key, &a, 0) != KIV_ERR_NONE)
        kiv_dict::release_object(clone);
}

/* Fills the queued clones until none is left. An array's clone holds the
 * flags of its source, as atomarray_clone gives them, once its objects are
 * its own clones. */
void run_clone_tasks(std::vector<CloneTask> &tasks, const char *who)
{
    while (!tasks.empty()) {
        // Copied out and removed before it is filled, because filling pushes new tasks onto the
        // same vector and may move its storage. When key a holds an array with one dictionary in
        // it, the array's task runs first and queues the inner dictionary, which is filled on the
        // next round.
        CloneTask t = tasks.back();
        tasks.pop_back();
        if (kiv_dict::is_dictionary(t.source)) {
            auto *dst = reinterpret_cast<_dictionary *>(t.clone);
            // The snapshot keeps insertion order inside the dictionary; the last-in, first-out
            // order of the tasks affects just which container is filled first.
            for (_dictionary_entry *e : EntrySnapshot(reinterpret_cast<_dictionary *>(t.source)))
                clone_entry_into(e, dst, tasks, who);
        } else {
            auto *src = reinterpret_cast<_atomarray *>(t.source);
            auto *dst = reinterpret_cast<_atomarray *>(t.clone);
            for (atom_long i = 0; i < dst->count; ++i) {
                atom *a = dst->atoms + i;
                if (a->type != A_OBJ)
                    continue;
                // The clone's slot still points at the source's object, which is read here before
                // the slot is overwritten.
                object *source = a->value.obj;
                a->value.obj = clone_object_queued(source, tasks);
                if (!a->value.obj)
                    cpost("atomarray_clone: non-clonable entity; class is %s",
                          classname_text(source));
            }
            // Set after the loop: with the ownership flag on any earlier, freeing the clone would
            // free objects that belong to the source.
            dst->flags = src->flags;
        }
    }
}

/* Appends the clones of the entries for which want(entry) holds. */
template <class Want>
void clone_entries(_dictionary *src, _dictionary *dst, const char *who, Want want)
{
    std::vector<CloneTask> tasks;
    // want is asked just before each append, so it sees what earlier appends have put into dst.
    // Nested content waits for the task run below.
    for (_dictionary_entry *e : EntrySnapshot(src))
        if (want(e))
            clone_entry_into(e, dst, tasks, who);
    run_clone_tasks(tasks, who);
}

bool key_in(symbol **keys, symbol *key)
{
    // Symbols are unique per name, so comparing pointers compares names. A null array matches no
    // key.
    for (; keys && *keys; ++keys)
        if (*keys == key)
            return true;
    return false;
}

/* ------------------------------------------------------------- dumping */

struct Dumper {
    // Chooses cpost, whose lines get a line feed here, over post, whose lines get none.
    bool syslog;

    void line(const char *text) const
    {
        if (syslog)
            cpost("%s\n", text);
        else
            post("%s", text);
    }

    void entry(const _dictionary_entry *e) const
    {
        char value[kDumpValueMax + 1];
        // Copying the text into a local buffer bounds how much of a long value reaches the posted
        // line.
        strncpy_zero(value, atom_string(&e->value), sizeof value);
        if (syslog)
            cpost("key: %s, type %ld, value %s\n", e->key->name, static_cast<long>(e->value.type),
                  value);
        else
            post("key: %s, type %ld, value %s", e->key->name, static_cast<long>(e->value.type),
                 value);
    }

    void element(atom_long i, const atom *a) const
    {
        char value[kDumpValueMax + 1];
        strncpy_zero(value, atom_string(a), sizeof value);
        if (syslog)
            cpost("%ld: %s\n", static_cast<long>(i), value);
        else
            post("%ld: %s", static_cast<long>(i), value);
    }
};

/* One dictionary being dumped, or one array being listed. */
struct DumpFrame {
    // Collected when a dictionary's frame is made, so the walk holds no list lock while it posts.
    std::vector<_dictionary_entry *> entries;
    size_t next = 0;
    // Null for a dictionary's frame. When it is set, index gives the position and entries stays
    // unused.
    _atomarray *array = nullptr;
    atom_long index = 0;
};

// Walks nested containers depth first with a stack of frames, so deep nesting costs heap and not
// call stack. For a key a holding an array with one dictionary {b: 1}, recursion writes the line
// for a, the array's head line, element 0, --begin--, the line for b and --end--.
void dump_tree(_dictionary *d, bool recurse, const Dumper &out)
{
    std::vector<DumpFrame> stack;
    stack.push_back({entries_of(d)});
    while (!stack.empty()) {
        // Pushing or popping invalidates this reference, so positions are advanced before a frame
        // is pushed and f is not used afterwards.
        DumpFrame &f = stack.back();
        if (f.array) {
            // An array's frame ends without a closing line; the --end-- line belongs to
            // dictionaries.
            if (f.index >= f.array->count) {
                stack.pop_back();
                continue;
            }
            const atom *a = f.array->atoms + f.index;
            out.element(f.index, a);
            f.index++;
            // Dictionaries among the elements are opened up; an array inside an array is shown by
            // its element line alone.
            if (a->type == A_OBJ && kiv_dict::is_dictionary(a->value.obj)) {
                out.line("--begin--");
                // The frame's "end" line is written when it is popped.
                stack.push_back({entries_of(reinterpret_cast<_dictionary *>(a->value.obj))});
            }
            continue;
        }
        if (f.next >= f.entries.size()) {
            // Read before the pop. The outermost dictionary had no --begin-- line, so it gets no
            // --end--.
            const bool nested = stack.size() > 1;
            stack.pop_back();
            if (nested)
                out.line("--end--");
            continue;
        }
        _dictionary_entry *e = f.entries[f.next++];
        out.entry(e);
        // Without recursion the walk ends with the outermost entries, since no further frame is
        // pushed.
        if (!recurse || e->value.type != A_OBJ)
            continue;
        object *o = e->value.value.obj;
        if (kiv_dict::is_dictionary(o)) {
            out.line("--begin--");
            stack.push_back({entries_of(reinterpret_cast<_dictionary *>(o))});
        } else if (kiv_dict::is_atomarray(o)) {
            auto *a = reinterpret_cast<_atomarray *>(o);
            char head[64];
            snprintf_zero(head, sizeof head, "-> atomarray (%ld items)", static_cast<long>(a->count));
            out.line(head);
            DumpFrame frame;
            frame.array = a;
            stack.push_back(std::move(frame));
        }
    }
}

/* ----------------------------------------------------------- key paths */

/* sscanf "%ld": blanks, an optional sign, digits. False without digits. */
bool read_index(const char *text, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Characters after the digits are ignored, as sscanf does: "12x" reads as 12. Without digits
    // *out keeps its value.
    if (end == text)
        return false;
    *out = v;
    return true;
}

void set_error(char *errstr, long size, const char *fmt, ...) KIV_FORMAT_PRINTF(3, 4);
void set_error(char *errstr, long size, const char *fmt, ...)
{
    // Callers may pass no buffer: the message is then dropped and the failure shows in the return
    // value alone.
    if (!errstr || size <= 0)
        return;
    va_list args;
    va_start(args, fmt);
    vsnprintf_zero(errstr, static_cast<size_t>(size), fmt, args);
    va_end(args);
}

/* One step of a key path into a nested dictionary; null after writing the
 * error. */
_dictionary *path_step(_dictionary *current, std::string part, char *errstr, long errsize)
{
    long index = -1;
    std::string name = part;
    // The last opening bracket is taken, so "a[0][2]" names the key "a[0]" and asks for element 2.
    // An index needs its closing bracket at the very end of the part.
    const size_t open = part.rfind('[');
    if (!part.empty() && part.back() == ']' && open != std::string::npos) {
        name = part.substr(0, open);
        // The count leaves out both brackets: in "boxes[12]" the length is 9 and open is 5, so 9 -
        // 5 - 2 = 2 characters are taken from position 6, giving "12".
        const std::string inner = part.substr(open + 1, part.size() - open - 2);
        if (!read_index(inner.c_str(), &index))
            index = -1;
    }
    // A negative or unreadable index counts as none, and the whole part, brackets included, is
    // then looked up as a plain key further down.
    if (index >= 0) {
        atom_long count = 0;
        atom *atoms = nullptr;
        // A single value comes back as an array of one, so index 0 also reaches a dictionary
        // stored directly under the key.
        if (dictionary_getatoms(current, gensym(name.c_str()), &count, &atoms) != KIV_ERR_NONE) {
            set_error(errstr, errsize, "no dictionary named %s, cannot get value", name.c_str());
            return nullptr;
        }
        if (index >= count) {
            set_error(errstr, errsize, "index %ld out of range for dictionary named %s", index,
                      name.c_str());
            return nullptr;
        }
        const atom *a = atoms + index;
        if (a->type != A_OBJ || !kiv_dict::is_dictionary(a->value.obj)) {
            set_error(errstr, errsize, "index %ld for dictionary named %s is not itself a dictionary",
                      index, name.c_str());
            return nullptr;
        }
        return reinterpret_cast<_dictionary *>(a->value.obj);
    }
    object *next = nullptr;
    if (dictionary_getdictionary(current, gensym(part.c_str()), &next) != KIV_ERR_NONE || !next) {
        set_error(errstr, errsize, "no dictionary named %s, cannot get value", name.c_str());
        return nullptr;
    }
    return reinterpret_cast<_dictionary *>(next);
}

/* ------------------------------------------------- attribute arguments */

bool is_attr_key(const atom *a)
{
    // A symbol atom with a null pointer is ruled out before its name is read.
    return a->type == A_SYM && a->value.sym && a->value.sym->name[0] == '@';
}

} // namespace

/* ------------------------------------------------------------ internals */

namespace kiv_dict {

// Null until dictionary_initclass has finished. The acquire pairs with its release store, so a
// class seen here is seen fully built.
kivclass *dictionary_class()
{
    return s_dictionary_class.load(std::memory_order_acquire);
}

// The class is looked up on first need and cached. A failed lookup caches null, which makes the
// next call try again, so callers may ask before atom arrays are registered.
kivclass *atomarray_class()
{
    static std::atomic<kivclass *> c{nullptr};
    kivclass *k = c.load(std::memory_order_acquire);
    if (!k) {
        k = class_findbyname(syms().nobox, syms().atomarray);
        c.store(k, std::memory_order_release);
    }
    return k;
}

// Caches as atomarray_class does, and likewise keeps looking until the string class exists.
kivclass *string_class()
{
    static std::atomic<kivclass *> c{nullptr};
    kivclass *k = c.load(std::memory_order_acquire);
    if (!k) {
        k = class_findbyname(syms().nobox, syms().string);
        c.store(k, std::memory_order_release);
    }
    return k;
}

namespace {

/* Objects whose free was put off while another free of this thread ran. */
struct ReleaseQueue {
    // Objects waiting to be freed; the loop in release_object takes them from the end.
    std::vector<object *> pending;
    // Above 0 while release_object's loop runs on this thread; frees requested meanwhile join
    // pending instead of nesting.
    int depth = 0;
    // The memory read ahead since the last jump, [fetched_from,
    // fetched_to): the runs found below the top overlap (an element's run
    // reaches into the one above it), and each line is fetched once.
    uintptr_t fetched_from = 0;
    uintptr_t fetched_to = 0;
};
// One queue per thread, so it needs no lock, and a release begun on a thread is finished there.
thread_local ReleaseQueue t_release;

/* The elements of an array that owns them wait side by side in the queue
 * and are freed last first; a parsed document carved them in order, so
 * the object waiting second from the top has its whole tree in one run of
 * memory, up to the object on top (kiv::carved_run). That run starts
 * loading now, one element ahead of the free, so that its misses overlap
 * rather than come one after another as the free reaches each record.
 * Objects not laid out in runs have none, and nothing is read. */
void read_ahead(ReleaseQueue &q)
{
    const size_t n = q.pending.size();
    // A run is found from two neighbours in the queue, so fewer than two waiting objects give
    // none.
    if (n < 2)
        return;
    uintptr_t from = 0, to = 0;
    if (!kiv::carved_run(q.pending[n - 2], q.pending[n - 1], &from, &to))
        return;
    // A run that neither overlaps nor touches the fetched range starts a new, empty range at its
    // own beginning, which the tests below then grow.
    if (to < q.fetched_from || from > q.fetched_to) {
        // Elsewhere in memory (another array, another document).
        q.fetched_from = q.fetched_to = from;
    }
    // The part already fetched is left out. With 1000 to 2000 fetched, a run from 800 to 1200
    // loads 800 to 1000 and moves the lower end; the upper end already covers the rest.
    if (from < q.fetched_from) {
        kiv::prefetch_lines(from, q.fetched_from);
        q.fetched_from = from;
    }
    if (to > q.fetched_to) {
        kiv::prefetch_lines(q.fetched_to, to);
        q.fetched_to = to;
    }
}

/* Frees o. An array that owns its objects hands them to the queue first
 * and so never frees them from inside its own free method. */
void free_now(object *o, ReleaseQueue &q)
{
    if (is_atomarray(o)) {
        auto *a = reinterpret_cast<_atomarray *>(o);
        // An array that does not own its objects skips this, as its elements belong to someone
        // else.
        if ((a->flags & ATOMARRAY_FLAG_OWNS) && a->count > 0) {
            try {
                // The reservation is the one step here that can throw. So either every object is
                // queued and the flag cleared, or nothing is queued and the array still owns them
                // all.
                q.pending.reserve(q.pending.size() + static_cast<size_t>(a->count));
                for (atom_long i = 0; i < a->count; ++i)
                    if (a->atoms[i].type == A_OBJ && a->atoms[i].value.obj)
                        q.pending.push_back(a->atoms[i].value.obj);
                // With the flag still set, the array's own free method would free the objects that
                // now wait in the queue, and they would be freed twice.
                a->flags &= ~static_cast<atom_long>(ATOMARRAY_FLAG_OWNS);
            } catch (...) {
                // No room for the list: the array frees its objects itself.
            }
        }
    }
    object_free(o);
}

} // namespace

// Frees an object and what it owns without deep recursion. The outermost call on a thread runs the
// loop; calls made from free methods inside it, such as those of dictionary entries, queue their
// object and return. An object may therefore still exist when a nested call comes back.
void release_object(object *o)
{
    if (!o)
        return;
    ReleaseQueue &q = t_release;
    if (q.depth > 0) {
        try {
            q.pending.push_back(o);
            return;
        } catch (...) {
            free_now(o, q);   // no room: freed at once, as a plain free would
            return;
        }
    }
    // A tree's records are mostly carved blocks of a few slabs, freed one
    // after another.
    kiv::FreeBatch batch;
    // Raised before the first free, since that free may already call back into this function.
    q.depth++;
    free_now(o, q);
    while (!q.pending.empty()) {
        // Taken from the end, so what a container has just queued is freed before objects that
        // were waiting earlier.
        object *p = q.pending.back();
        q.pending.pop_back();
        // A freed tree is cold: the next object's header is fetched while
        // this one is freed.
        if (!q.pending.empty())
            kiv::prefetch(q.pending.back());
        read_ahead(q);
        free_now(p, q);
    }
    // The freed memory may be handed out again, so the next release must not take these addresses
    // as already loaded.
    q.fetched_from = q.fetched_to = 0;
    q.depth--;
}

void release_atoms(const atom *av, atom_long n)
{
    // Each object's whole tree is freed before the next object's turn, unless a release is already
    // running on this thread; then the objects are queued for it.
    for (atom_long i = 0; i < n; ++i)
        if (av[i].type == A_OBJ && av[i].value.obj)
            release_object(av[i].value.obj);
}

// The common end of the append functions. On success the dictionary takes over an object value,
// unless flags keep it out of its hands; on an error the value stays with the caller.
kiv_err append_atom(_dictionary *d, symbol *key, const atom *value, long flags)
{
    switch (block_append(d, key, value, flags)) {
    case BlockAnswer::done:
        return KIV_ERR_NONE;
    case BlockAnswer::full:
        break;
    default:
        return KIV_ERR_GENERIC;
    }
    _hashtab_entry *he = nullptr;
    // A key that exists keeps its entry, and so its place in the order list; the value and the
    // flags are replaced.
    if (hashtab_lookupentry(d->table, key, &he) == KIV_ERR_NONE && he && he->value) {
        auto *e = static_cast<_dictionary_entry *>(he->value);
        // Storing the object the entry already holds must not free it.
        const bool same = e->value.type == A_OBJ && value->type == A_OBJ &&
                          e->value.value.obj == value->value.obj;
        // The old value is released under the old flags, so the flags must not be changed before
        // this.
        if (!same)
            dictionary_entry_freevalue(e);
        e->value = *value;
        e->flags = flags;
        // Replacing the value does not pass through hashtab_store, so the notice is sent from
        // here, unless the key's flags ask for none.
        if (!(he->flags & HASHTAB_FLAG_NONOTIFY))
            object_notify(&d->table->ob, syms().entry_new, key);
        return KIV_ERR_NONE;
    }
    _dictionary_entry *e = dictionary_entry_new(key, value);
    if (!e)
        return KIV_ERR_GENERIC;
    e->flags = flags;
    kiv_err err = hashtab_store(d->table, key, e);
    // The table already points at the entry, so a failed append to the list takes the key out
    // again; otherwise the table would keep a pointer to the entry freed below.
    if (err == KIV_ERR_NONE && linklist_append(d->order, e) < 0) {
        hashtab_chuckkey(d->table, key);
        err = KIV_ERR_GENERIC;
    }
    if (err != KIV_ERR_NONE) {
        // The value stays the caller's.
        e->value = empty_atom();
        object_free(e);
    }
    return err;
}

// Gives the stored atoms as they are and tells whether a converted string would have to be freed,
// so that a caller can convert chosen atoms later through convert_atom. The outs are written only
// on success.
kiv_err getatoms_unconverted(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                             bool *owned)
{
    if (!count || !atoms || !owned)
        return KIV_ERR_GENERIC;
    _dictionary_entry *e = entry_of(d, key);
    if (!e)
        return KIV_ERR_GENERIC;
    entry_atoms(e, 0, count, atoms);
    // Who releases a converted string: the array holding it, or else the
    // entry itself (convert_entry's rule).
    if (e->value.type == A_OBJ && is_atomarray(e->value.value.obj))
        *owned = (reinterpret_cast<_atomarray *>(e->value.value.obj)->flags &
                  ATOMARRAY_FLAG_OWNS) != 0;
    else
        *owned = !(e->flags & kKeepValue);
    return KIV_ERR_NONE;
}

// Pairs with getatoms_unconverted: owned must be the value that function gave for these atoms,
// since it decides whether the string object is freed.
void convert_atom(atom *a, bool owned)
{
    if (a)
        to_symbol(a, owned);
}

// Undoes make_readonly_unshared by writing the fields directly. It takes no lock, so it is for a
// dictionary that no other thread can reach.
void make_writable_unshared(_dictionary *d)
{
    set_readonly_mark(d, false);
    _hashtab *t = d->table;
    // Buckets made while the table was read-only took over its setting, so each one is reset as
    // well; resetting the table alone would leave them read-only. A slot without a bucket holds
    // null.
    if (t && t->slots) {
        for (atom_long i = 0; i < t->slotcount; ++i)
            if (_linklist *b = t->slots[i])
                b->readonly = 0;
    }
    if (t)
        t->readonly = 0;
    if (d->order)
        d->order->readonly = 0;
}

void make_readonly_unshared(_dictionary *d)
{
    set_readonly_mark(d, true);
    // A fresh table has no bucket yet (so there is no slot to visit, as
    // hashtab_readonly would); a bucket made later takes the table's
    // setting.
    if (d->table) {
        d->table->readonly = 1;
        // The list is made together with the table, so it needs no test of its own.
        d->order->readonly = 1;
    }
}

} // namespace kiv_dict

/* ----------------------------------------------------------------- API */

extern "C" {

kiv_err dictionary_initclass(void)
{
    if (s_dictionary_class.load(std::memory_order_acquire))
        return KIV_ERR_NONE;
    std::lock_guard lock(s_init_mutex);
    // Tested again under the lock, because another thread may have registered the classes while
    // this one waited.
    if (s_dictionary_class.load())
        return KIV_ERR_NONE;
    const Symbols &k = syms();
    for (const char *name : {"prototype", "getatoms", "copyatoms", "getptr", "attr_offset_array"})
        gensym(name);

    kivclass *e = class_new("dictionary_entry", as_method(dictionary_entry_new),
                            as_method(dictionary_entry_free),
                            static_cast<long>(sizeof(_dictionary_entry)), nullptr, A_CANT, 0);
    if (!e)
        return KIV_ERR_GENERIC;
    class_addmethod(e, as_method(dictionary_entry_getkey), "getkey", A_CANT, 0);
    class_addmethod(e, as_method(dictionary_entry_getvalue), "getvalue", A_CANT, 0);
    class_addmethod(e, as_method(dictionary_entry_getvalues), "getvalues", A_CANT, 0);
    class_register(k.nobox, e);
    kiv::object_fastfree_class(e);
    // Its constructor, and the dictionary's below, set every field: a
    // document read makes hundreds of thousands of them, and zero-filling
    // each first is wasted.
    e->flags |= CLASS_FLAG_NOZERO;
    s_entry_class.store(e, std::memory_order_release);

    kivclass *c = class_new("dictionary", as_method(dictionary_new), as_method(dictionary_free),
                            static_cast<long>(sizeof(_dictionary)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    // Each message is bound to the C function that callers can also use directly, so both ways
    // behave alike; object_clone and newcopy both reach dictionary_clone.
    static const kiv::direct_method messages[] = {
        {"appendlong", as_method(dictionary_appendlong)},
        {"appendfloat", as_method(dictionary_appendfloat)},
        {"appendsym", as_method(dictionary_appendsym)},
        {"appendatom", as_method(dictionary_appendatom)},
        {"appendattribute", as_method(dictionary_appendattribute)},
        {"appendatoms", as_method(dictionary_appendatoms)},
        {"appendatomarray", as_method(dictionary_appendatomarray)},
        {"appenddictionary", as_method(dictionary_appenddictionary)},
        {"getlong", as_method(dictionary_getlong)},
        {"getfloat", as_method(dictionary_getfloat)},
        {"getsym", as_method(dictionary_getsym)},
        {"getatom", as_method(dictionary_getatom)},
        {"getattribute", as_method(dictionary_getattribute)},
        {"getatoms", as_method(dictionary_getatoms)},
        {"copyatoms", as_method(dictionary_copyatoms)},
        {"getatomarray", as_method(dictionary_getatomarray)},
        {"getdictionary", as_method(dictionary_getdictionary)},
        {"get_ex", as_method(dictionary_get_ex)},
        {"getentrycount", as_method(dictionary_getentrycount)},
        {"getkeys", as_method(dictionary_getkeys)},
        {"freekeys", as_method(dictionary_freekeys)},
        {"deleteentry", as_method(dictionary_deleteentry)},
        {"clear", as_method(dictionary_clear)},
        {"funall", as_method(dictionary_funall)},
        {"copyunique", as_method(dictionary_copyunique)},
        {"readonly", as_method(dictionary_readonly)},
        {"serializeblob", as_method(dictionary_serializeblob)},
        {"deserializeblob", as_method(dictionary_deserializeblob)},
        {"getorderedkeys", as_method(dictionary_getkeys_ordered)},
        {"object_clone", as_method(dictionary_clone)},
        {"newcopy", as_method(dictionary_clone)},
    };
    kiv::class_adddirectmethods(c, messages);
    class_register(k.nobox, c);
    kiv::object_fastfree_class(c);
    c->flags |= CLASS_FLAG_NOZERO;

    // Atom arrays get their JSON forms here, where the reader and writer
    // live.
    if (kivclass *a = kiv_dict::atomarray_class()) {
        class_addmethod(a, as_method(atomarray_serializeblob), "serializeblob", A_CANT, 0);
        class_addmethod(a, as_method(atomarray_deserializeblob), "deserializeblob", A_CANT, 0);
    }
    // Published last, so the unlocked test at the top lets no thread through before both classes
    // are ready.
    s_dictionary_class.store(c, std::memory_order_release);
    return KIV_ERR_NONE;
}

/* ------------------------------------------------------ making, freeing */

_dictionary *dictionary_new(void)
{
    // A size of 0 asks for the default, which leaves the table unmade and lets the first entries
    // go to the block.
    return dictionary_new_hashsize(0);
}

_dictionary *dictionary_new_hashsize(long slots)
{
    if (dictionary_initclass() != KIV_ERR_NONE)
        return nullptr;
    auto *d = reinterpret_cast<_dictionary *>(object_alloc(kiv_dict::dictionary_class()));
    if (!d)
        return nullptr;
    // The class's memory is not zeroed (CLASS_FLAG_NOZERO), so a field added to the structure must
    // be set here too; free_containers, for one, would act on a stray pointer.
    d->table = nullptr;
    d->order = nullptr;
    d->transaction = nullptr;
    d->block = nullptr;
    d->state = 0;
    // Counted before the containers: the free method that runs on failure
    // lowers the count again.
    publish_instances(s_instances.fetch_add(1) + 1);
    // A table of the default size waits for the entries to outgrow the
    // block; another size was asked for, so it is made now.
    const long asked = slots <= 0 ? HASHTAB_DEFAULT_SLOTS : slots % 2 == 0 ? slots + 1 : slots;
    // An even request counts as the next odd number, 100 as 101, when it is compared with the
    // default. A failure frees the object through its class, which runs dictionary_free on the
    // null containers.
    if (asked != HASHTAB_DEFAULT_SLOTS && !make_containers(d, slots)) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// The class's free method: it empties the object, and object_free, which runs it, gives back the
// object's own memory. Callers therefore use object_free.
void dictionary_free(_dictionary *d)
{
    if (!d)
        return;
    free_containers(d);
    // The mutex exists only if dictionary_transaction_lock has been called on this dictionary.
    if (d->transaction)
        systhread_mutex_free(d->transaction);
    d->transaction = nullptr;
    publish_instances(s_instances.fetch_sub(1) - 1);
}

kiv_err dictionary_clear(_dictionary *d)
{
    if (!d)
        return KIV_ERR_GENERIC;
    // The transaction mutex is left alone, so a thread holding it can clear the dictionary inside
    // its transaction. The read-only mark, by contrast, is lifted.
    free_containers(d);
    kiv_dict::set_readonly_mark(d, false);
    return KIV_ERR_NONE;
}

kiv_err dictionary_readonly(_dictionary *d, long readonly)
{
    if (!d)
        return KIV_ERR_GENERIC;
    // The mark is kept on the dictionary itself because table and list may not exist yet; when
    // they do, they carry the setting as well.
    kiv_dict::set_readonly_mark(d, readonly != 0);
    if (kiv_dict::containers_of(d)) {
        hashtab_readonly(d->table, readonly);
        linklist_readonly(d->order, readonly);
    }
    return KIV_ERR_NONE;
}

atom_long dictionary_getentrycount(_dictionary *d)
{
    if (!d)
        return 0;
    atom_long n = 0;
    if (kiv_dict::block_count(d, &n) != BlockAnswer::full)
        return n;
    return linklist_getsize(d->order);
}

void dictionary_funall(_dictionary *d, dictionary_fun fn, void *arg)
{
    if (!d || !fn)
        return;
    if (kiv_dict::block_walk(d, fn, arg) != BlockAnswer::full)
        return;
    // linklist_funall passes on one pointer, so the function and its argument travel together in a
    // record on the stack, which lives until the walk returns.
    struct Call {
        dictionary_fun fn;
        void *arg;
    } call = {fn, arg};
    linklist_funall(
        d->order,
        [](void *entry, void *c) -> long {
            auto *call = static_cast<Call *>(c);
            return call->fn(static_cast<_dictionary_entry *>(entry), call->arg);
        },
        &call);
}

kiv_err dictionary_transaction_lock(_dictionary *d)
{
    if (!d)
        return KIV_ERR_GENERIC;
    // The mutex is made on the first lock. It is recursive, so a thread inside a transaction may
    // call code that opens another on the same dictionary; each lock needs its own unlock.
    return systhread_mutex_newlock(&d->transaction, SYSTHREAD_MUTEX_RECURSIVE);
}

kiv_err dictionary_transaction_unlock(_dictionary *d)
{
    if (!d)
        return KIV_ERR_GENERIC;
    // Another thread may be creating the mutex at this moment, so the pointer is read atomically.
    // Without a mutex there is no transaction to end, and the call fails.
    kiv_mutex m = std::atomic_ref<kiv_mutex>(d->transaction).load(std::memory_order_acquire);
    if (!m)
        return KIV_ERR_GENERIC;
    return systhread_mutex_unlock(m);
}

kiv_err dictionary_dump(_dictionary *d, long recurse, long tosyslog)
{
    if (!d)
        return KIV_ERR_GENERIC;
    dump_tree(d, recurse != 0, Dumper{tosyslog != 0});
    return KIV_ERR_NONE;
}

long dictionary_dump_cb(_dictionary_entry *entry, void *arg)
{
    // arg serves as a flag: a non-null pointer selects cpost, and what it points at is not read.
    if (entry)
        Dumper{arg != nullptr}.entry(entry);
    return 0;
}

/* --------------------------------------------------------------- adding */

kiv_err dictionary_appendatom_flags(_dictionary *d, symbol *key, const atom *value, long flags)
{
    // The typed append functions end up here, so they share these tests. A refused value still
    // belongs to the caller.
    if (!d || !value || (flags & kMemoryFlag))
        return KIV_ERR_GENERIC;
    return kiv_dict::append_atom(d, key, value, flags);
}

kiv_err dictionary_appendatom(_dictionary *d, symbol *key, const atom *value)
{
    return dictionary_appendatom_flags(d, key, value, 0);
}

kiv_err dictionary_appendlong(_dictionary *d, symbol *key, atom_long value)
{
    atom a;
    atom_setlong(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

kiv_err dictionary_appendfloat(_dictionary *d, symbol *key, double value)
{
    atom a;
    atom_setfloat(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

kiv_err dictionary_appendsym(_dictionary *d, symbol *key, symbol *value)
{
    atom a;
    atom_setsym(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

kiv_err dictionary_appendobject_flags(_dictionary *d, symbol *key, object *value, long flags)
{
    atom a = object_atom(value);
    return dictionary_appendatom_flags(d, key, &a, flags);
}

kiv_err dictionary_appendobject(_dictionary *d, symbol *key, object *value)
{
    return dictionary_appendobject_flags(d, key, value, 0);
}

/* Appends an object made here; it is freed when the append fails. */
static kiv_err append_made(_dictionary *d, symbol *key, object *made)
{
    if (!made)
        return KIV_ERR_GENERIC;
    kiv_err err = dictionary_appendobject_flags(d, key, made, 0);
    if (err != KIV_ERR_NONE)
        object_free(made);
    return err;
}

kiv_err dictionary_appendstring(_dictionary *d, symbol *key, const char *text)
{
    // Tested before the string is made, so a null dictionary costs no allocation.
    if (!d)
        return KIV_ERR_GENERIC;
    return append_made(d, key, reinterpret_cast<object *>(string_new(text)));
}

kiv_err dictionary_appendatoms_flags(_dictionary *d, symbol *key, atom_long count,
                                     const atom *atoms, long flags)
{
    // Null atoms are accepted with a count of 0, which stores an empty array under the key.
    if (!d || count < 0 || (count > 0 && !atoms))
        return KIV_ERR_GENERIC;
    _atomarray *a = atomarray_new(static_cast<long>(count), atoms);
    if (!a)
        return KIV_ERR_GENERIC;
    if (a->count != count) {   // the block could not be had
        object_free(a);
        return KIV_ERR_GENERIC;
    }
    // Flags are set only once stored: a failed append frees the array
    // without the caller's objects.
    kiv_err err = dictionary_appendobject_flags(d, key, reinterpret_cast<object *>(a), 0);
    if (err != KIV_ERR_NONE) {
        object_free(a);
        return err;
    }
    // The keep flags are applied to the array, not to the entry: the entry still owns the array
    // made here and frees it, while the array leaves the caller's objects alone. Without those
    // flags the objects are freed along with the array.
    if (!(flags & kKeepValue))
        a->flags = ATOMARRAY_FLAG_OWNS;
    return KIV_ERR_NONE;
}

kiv_err dictionary_appendatoms(_dictionary *d, symbol *key, atom_long count, const atom *atoms)
{
    return dictionary_appendatoms_flags(d, key, count, atoms, 0);
}

kiv_err dictionary_appendbinbuf(_dictionary *d, symbol *key, void *b)
{
    if (!d || !b)
        return KIV_ERR_GENERIC;
    std::vector<atom> atoms;
    long type_at = 0;
    long value_at = 0;
    atom a;
    try {
        // The two positions are the reading cursor and are moved on by the call itself, until a
        // non-zero answer ends the loop.
        while (binbuf_getatom(static_cast<binbuf *>(b), &type_at, &value_at, &a) == 0)
            atoms.push_back(a);
    } catch (...) {
        // C code may call this function, so no exception may leave it.
        return KIV_ERR_GENERIC;
    }
    // Unlike dictionary_appendatoms, this stores no empty array, so a source without atoms leaves
    // the key as it was.
    if (atoms.empty())
        return KIV_ERR_GENERIC;
    return dictionary_appendatoms(d, key, static_cast<atom_long>(atoms.size()), atoms.data());
}

kiv_err dictionary_appendatomarray(_dictionary *d, symbol *key, object *array)
{
    // An object of another class is refused and stays with the caller; once accepted, the array
    // belongs to the dictionary.
    if (!kiv_dict::is_atomarray(array))
        return KIV_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, array, 0);
}

kiv_err dictionary_appenddictionary(_dictionary *d, symbol *key, object *dict)
{
    if (!kiv_dict::is_dictionary(dict))
        return KIV_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, dict, 0);
}

/* -------------------------------------------------------------- reading */

kiv_err dictionary_getatom(_dictionary *d, symbol *key, atom *value)
{
    // The entry is converted before it is read, so a stored string object is given as a symbol and
    // stays one. An object in the copied atom is still the dictionary's.
    _dictionary_entry *e = converted(d, key);
    if (!e || !value)
        return KIV_ERR_GENERIC;
    *value = e->value;
    return KIV_ERR_NONE;
}

kiv_err dictionary_getlong(_dictionary *d, symbol *key, atom_long *value)
{
    // The stored type is not checked: a key that exists succeeds with what atom_getlong makes of
    // its value, and a missing key leaves *value untouched.
    _dictionary_entry *e = converted(d, key);
    if (!e || !value)
        return KIV_ERR_GENERIC;
    *value = atom_getlong(&e->value);
    return KIV_ERR_NONE;
}

kiv_err dictionary_getfloat(_dictionary *d, symbol *key, double *value)
{
    _dictionary_entry *e = converted(d, key);
    if (!e || !value)
        return KIV_ERR_GENERIC;
    *value = atom_getfloat(&e->value);
    return KIV_ERR_NONE;
}

kiv_err dictionary_getsym(_dictionary *d, symbol *key, symbol **value)
{
    _dictionary_entry *e = converted(d, key);
    if (!e || !value)
        return KIV_ERR_GENERIC;
    // A value that is not a symbol gives an error together with the empty symbol, whereas a
    // missing key leaves *value untouched.
    if (e->value.type == A_SYM) {
        *value = e->value.value.sym;
        return KIV_ERR_NONE;
    }
    *value = syms().empty;
    return KIV_ERR_GENERIC;
}

kiv_err dictionary_getstring(_dictionary *d, symbol *key, const char **value)
{
    static const char *const kDollars[] = {"$0", "$1", "$2", "$3", "$4",
                                           "$5", "$6", "$7", "$8", "$9"};
    // Looked up without conversion, so a string object stays one and its text is handed out
    // directly. That pointer lasts no longer than the string; the other texts are constants or
    // symbol names.
    _dictionary_entry *e = entry_of(d, key);
    if (!e || !value)
        return KIV_ERR_GENERIC;
    const atom &v = e->value;
    const char *text = "";
    switch (v.type) {
    case A_SYM:
        text = v.value.sym ? v.value.sym->name : "";
        break;
    case A_SEMI:
        text = ";";
        break;
    case A_COMMA:
        text = ",";
        break;
    case A_DOLLAR:
        // The stored number picks the text: 3 gives "$3", and a number outside 0 to 9 gives "$0".
        text = (v.value.integer >= 0 && v.value.integer <= 9) ? kDollars[v.value.integer] : "$0";
        break;
    case A_DOLLSYM: {
        std::string s = "$";
        if (v.value.sym)
            s += v.value.sym->name;
        // The joined text is interned because s ends with this block, while the symbol's name
        // remains for the caller.
        text = gensym(s.c_str())->name;
        break;
    }
    case A_OBJ:
        if (kiv_dict::is_string(v.value.obj)) {
            const char *p = string_getptr(reinterpret_cast<_string *>(v.value.obj));
            text = p ? p : "";
        }
        break;
    // A number gives an empty text and success, not an error, as does an object that is not a
    // string.
    default:
        break;
    }
    *value = text;
    return KIV_ERR_NONE;
}

kiv_err dictionary_getatoms_ext(_dictionary *d, symbol *key, long convert, atom_long *count,
                                atom **atoms)
{
    if (!d || !count || !atoms)
        return KIV_ERR_GENERIC;
    _dictionary_entry *e = entry_of(d, key);
    if (!e)
        return KIV_ERR_GENERIC;
    // With convert set, the entry's strings turn into symbols for good. Where they were owned,
    // their string objects are freed, so pointers taken to those earlier are no longer valid.
    entry_atoms(e, convert, count, atoms);
    return KIV_ERR_NONE;
}

kiv_err dictionary_getatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms)
{
    return dictionary_getatoms_ext(d, key, 1, count, atoms);
}

// Reads as dictionary_getatoms does, conversion included, but gives the caller a separate block
// that later changes to the dictionary do not touch. Both outs are written only on success.
kiv_err dictionary_copyatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms)
{
    atom_long n = 0;
    atom *src = nullptr;
    kiv_err err = dictionary_getatoms(d, key, &n, &src);
    if (err != KIV_ERR_NONE)
        return err;
    // An empty array needs no block: it is answered as success with a null pointer, so callers
    // must go by the count.
    if (n == 0) {
        *count = 0;
        *atoms = nullptr;
        return KIV_ERR_NONE;
    }
    long ac = 0;
    atom *av = nullptr;
    err = copyatoms(static_cast<long>(n), src, &ac, &av);
    if (err != KIV_ERR_NONE)
        return err;
    *count = ac;
    *atoms = av;
    return KIV_ERR_NONE;
}

kiv_err dictionary_getobject(_dictionary *d, symbol *key, object **value)
{
    if (!value)
        return KIV_ERR_GENERIC;
    *value = nullptr;
    // A string object becomes a symbol here and then no longer counts as an object, so this
    // function does not answer strings.
    _dictionary_entry *e = converted(d, key);
    if (!e || e->value.type != A_OBJ)
        return KIV_ERR_GENERIC;
    *value = e->value.value.obj;
    return KIV_ERR_NONE;
}

kiv_err dictionary_getatomarray(_dictionary *d, symbol *key, object **value)
{
    kiv_err err = dictionary_getobject(d, key, value);
    if (err != KIV_ERR_NONE)
        return err;
    // The test follows the assignment, so an object of another class is left in *value next to the
    // error; callers must go by the return value.
    return kiv_dict::is_atomarray(*value) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err dictionary_getdictionary(_dictionary *d, symbol *key, object **value)
{
    _dictionary_entry *e = converted(d, key);
    if (!e || !value || e->value.type != A_OBJ)
        return KIV_ERR_GENERIC;
    *value = e->value.value.obj;
    return kiv_dict::is_dictionary(*value) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err dictionary_getdeflong(_dictionary *d, symbol *key, atom_long *value, atom_long def)
{
    // The default is written and the error is still returned, so a caller can tell a default from
    // a stored value.
    kiv_err err = dictionary_getlong(d, key, value);
    if (err != KIV_ERR_NONE && value)
        *value = def;
    return err;
}

kiv_err dictionary_getdeffloat(_dictionary *d, symbol *key, double *value, double def)
{
    kiv_err err = dictionary_getfloat(d, key, value);
    if (err != KIV_ERR_NONE && value)
        *value = def;
    return err;
}

kiv_err dictionary_getdefsym(_dictionary *d, symbol *key, symbol **value, symbol *def)
{
    // A value that is not a symbol counts as a failure too, so the default also replaces the empty
    // symbol that dictionary_getsym wrote.
    kiv_err err = dictionary_getsym(d, key, value);
    if (err != KIV_ERR_NONE && value)
        *value = def;
    return err;
}

kiv_err dictionary_getdefstring(_dictionary *d, symbol *key, const char **value, const char *def)
{
    // The default covers a missing key; a number under the key succeeds with an empty text and
    // does not bring the default in.
    kiv_err err = dictionary_getstring(d, key, value);
    if (err != KIV_ERR_NONE && value)
        *value = def;
    return err;
}

kiv_err dictionary_getdefatom(_dictionary *d, symbol *key, atom *value, const atom *def)
{
    kiv_err err = dictionary_getatom(d, key, value);
    if (err != KIV_ERR_NONE && value && def)
        *value = *def;
    return err;
}

kiv_err dictionary_getdefatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                               atom *def)
{
    kiv_err err = dictionary_getatoms(d, key, count, atoms);
    // *atoms then points at the caller's own array, not at a copy, and *count is left as it was,
    // so the caller sets it beforehand to the number of default atoms.
    if (err != KIV_ERR_NONE && atoms)
        *atoms = def;
    return err;
}

kiv_err dictionary_copydefatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                                atom *def)
{
    return dictionary_getdefatoms(d, key, count, atoms, def);
}

// Follows a path such as "a::b[2]::c": path_step goes into a and then into element 2 of b, and c
// is read from the dictionary reached. A part on the way that cannot be entered is an error with a
// message; a missing last part is not.
kiv_err dictionary_get_ex_n(_dictionary *d, symbol *path, atom_long *count, atom **atoms,
                            char *errstr, long errsize)
{
    if (!d || !path || !count || !atoms)
        return KIV_ERR_GENERIC;
    std::string_view text(path->name);
    _dictionary *current = d;
    std::string last;
    if (text.find("::") == std::string_view::npos) {
        last = std::string(text);
    } else {
        // A path with separators is cut to the limit before it is split, while a path without them
        // is taken whole.
        std::string_view copy = text.substr(0, kKeyPathMax);
        size_t start = 0;
        for (;;) {
            const size_t sep = copy.find("::", start);
            if (sep == std::string_view::npos) {
                last = std::string(copy.substr(start));
                break;
            }
            std::string part(copy.substr(start, sep - start));
            gensym(part.c_str());   // every part is interned
            current = path_step(current, part, errstr, errsize);
            if (!current)
                return KIV_ERR_GENERIC;
            start = sep + 2;
        }
    }
    // The final part: name[index] with the first "[".
    long index = -1;
    std::string name = last;
    if (!last.empty() && last.back() == ']') {
        // The first bracket is taken here, unlike in path_step: a last part "a[0][2]" gives the
        // name "a" and the text "0][2", which reads as 0. An index that cannot be read gives all
        // atoms of the name before the bracket.
        const size_t open = last.find('[');
        if (open != std::string::npos) {
            name = last.substr(0, open);
            const std::string inner = last.substr(open + 1, last.size() - open - 2);
            if (!read_index(inner.c_str(), &index))
                index = -1;
        }
    }
    atom_long n = 0;
    atom *av = nullptr;
    // A missing key is answered as success with a count of 0, so callers must test the count
    // before they read the atoms.
    if (dictionary_getatoms(current, gensym(name.c_str()), &n, &av) != KIV_ERR_NONE) {
        *count = 0;
        *atoms = nullptr;
        return KIV_ERR_NONE;
    }
    // Without an index the whole array is given, and with one a single atom inside it; an index
    // past the end gives a count of 0. The pointer leads into the dictionary and must not be
    // freed.
    if (index < 0) {
        *count = n;
        *atoms = av;
    } else if (index < n) {
        *count = 1;
        *atoms = av + index;
    } else {
        *count = 0;
        *atoms = nullptr;
    }
    return KIV_ERR_NONE;
}

kiv_err dictionary_get_ex(_dictionary *d, symbol *path, atom_long *count, atom **atoms,
                          char *errstr)
{
    // The caller's buffer must hold 2048 bytes, because its real size is not known here.
    return dictionary_get_ex_n(d, path, count, atoms, errstr, kGetExErrorSize);
}

long dictionary_hasentry(_dictionary *d, symbol *key)
{
    return entry_of(d, key) ? 1 : 0;
}

long dictionary_entryisstring(_dictionary *d, symbol *key)
{
    // Looked up without conversion: converted() would turn the string into a symbol, and the
    // answer would be 0 from then on.
    _dictionary_entry *e = entry_of(d, key);
    return e && e->value.type == A_OBJ && kiv_dict::is_string(e->value.value.obj) ? 1 : 0;
}

long dictionary_entryisatomarray(_dictionary *d, symbol *key)
{
    _dictionary_entry *e = converted(d, key);
    return e && e->value.type == A_OBJ && kiv_dict::is_atomarray(e->value.value.obj) ? 1 : 0;
}

long dictionary_entryisdictionary(_dictionary *d, symbol *key)
{
    _dictionary_entry *e = converted(d, key);
    return e && e->value.type == A_OBJ && kiv_dict::is_dictionary(e->value.value.obj) ? 1 : 0;
}

kiv_err dictionary_getkeys(_dictionary *d, long *count, symbol ***keys)
{
    if (!d || !count || !keys)
        return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    std::vector<symbol *> small;
    // The block makes its own key list, and the answer full alone goes on to the table. Either way
    // the caller gives the array back through dictionary_freekeys.
    if (kiv_dict::block_keys_table_order(d, small) != BlockAnswer::full) {
        if (small.empty())
            return KIV_ERR_NONE;
        auto *out = static_cast<symbol **>(
            sysmem_newptr(static_cast<long>(small.size() * sizeof(symbol *))));
        if (!out)
            return KIV_ERR_GENERIC;
        std::copy(small.begin(), small.end(), out);
        *count = static_cast<long>(small.size());
        *keys = out;
        return KIV_ERR_NONE;
    }
    if (hashtab_getkeys(d->table, count, keys) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    // A count without an array is taken as a failure, and the count is cleared so that no caller
    // reads through the null pointer.
    if (*count > 0 && !*keys) {
        *count = 0;
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

kiv_err dictionary_getkeys_ordered(_dictionary *d, long *count, symbol ***keys)
{
    if (!d || !count || !keys)
        return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    // Collected first, so that the array can be sized exactly.
    std::vector<_dictionary_entry *> entries = entries_of(d);
    if (entries.empty())
        return KIV_ERR_NONE;
    auto *out = static_cast<symbol **>(
        sysmem_newptr(static_cast<long>(entries.size() * sizeof(symbol *))));
    if (!out)
        return KIV_ERR_GENERIC;
    for (size_t i = 0; i < entries.size(); ++i)
        out[i] = entries[i]->key;
    *count = static_cast<long>(entries.size());
    *keys = out;
    return KIV_ERR_NONE;
}

void dictionary_freekeys(_dictionary *, long, symbol **keys)
{
    // The array is a separate block, so freeing it does not touch the dictionary; the keys in it
    // are shared symbols and are not freed.
    sysmem_freeptr(keys);
}

symbol *dictionary_getorderedkey(_dictionary *d, atom_long index)
{
    if (!d)
        return nullptr;
    _dictionary_entry *e = nullptr;
    // e stays null when the block has nothing at this index, which gives a null key.
    if (kiv_dict::block_entry_at(d, index, &e) == BlockAnswer::full)
        e = static_cast<_dictionary_entry *>(linklist_getindex(d->order, index));
    return e ? e->key : nullptr;
}

/* ------------------------------------------------------------- removing */

/* A removal from d's entry block: 0 or -1, or 1 when d has its table and
 * order list (the caller removes from those). */
static long remove_from_block(_dictionary *d, symbol *key, bool keep_value)
{
    // keep_value separates the two callers: dictionary_deleteentry has the value freed,
    // dictionary_chuckentry leaves it to its own caller.
    switch (kiv_dict::block_remove(d, key, keep_value)) {
    case BlockAnswer::done:
        return KIV_ERR_NONE;
    case BlockAnswer::full:
        return 1;
    default:
        return KIV_ERR_GENERIC;
    }
}

kiv_err dictionary_deleteentry(_dictionary *d, symbol *key)
{
    if (!d)
        return KIV_ERR_GENERIC;
    if (long r = remove_from_block(d, key, false); r != 1)
        return r;
    _dictionary_entry *e = entry_of(d, key);
    if (!e)
        return KIV_ERR_GENERIC;
    // This drops the key without freeing the entry; the list then deletes the entry and with it an
    // owned value. In the other order the table would for a moment point at freed memory.
    hashtab_chuckkey(d->table, key);
    linklist_deleteobject(d->order, e);
    return KIV_ERR_NONE;
}

kiv_err dictionary_chuckentry(_dictionary *d, symbol *key)
{
    if (!d)
        return KIV_ERR_GENERIC;
    if (long r = remove_from_block(d, key, true); r != 1)
        return r;
    _dictionary_entry *e = entry_of(d, key);
    if (!e)
        return KIV_ERR_GENERIC;
    hashtab_chuckkey(d->table, key);
    linklist_chuckobject(d->order, e);
    // Overwriting the value hides an object from the entry's free method, so the object survives
    // and passes to the caller.
    atom_setlong(&e->value, 0);
    object_free(e);
    return KIV_ERR_NONE;
}

/* -------------------------------------------------------------- copying */

_dictionary *dictionary_clone(_dictionary *d)
{
    if (!d)
        return nullptr;
    _dictionary *copy = dictionary_new();
    if (!copy)
        return nullptr;
    // No other thread can reach the copy before it is answered: it is
    // filled without taking its locks (which would make them all now).
    kiv_dict::make_readonly_unshared(copy);
    clone_entries(d, copy, "dictionary_clone_cb", [](_dictionary_entry *) { return true; });
    // The copy is handed out writable even when the source is read-only.
    kiv_dict::make_writable_unshared(copy);
    return copy;
}

kiv_err dictionary_copy_to_existing(_dictionary *src, _dictionary *dst)
{
    if (!src || !dst || src == dst)
        return KIV_ERR_GENERIC;
    // Keys already in dst get the cloned value and keep their place; the others are added at the
    // end.
    clone_entries(src, dst, "dictionary_clone_cb", [](_dictionary_entry *) { return true; });
    return KIV_ERR_NONE;
}

kiv_err dictionary_clone_to_existing(_dictionary *src, _dictionary *dst)
{
    if (!src || !dst || src == dst)
        return KIV_ERR_GENERIC;
    // Cleared after the tests, because clearing first would lose the content when both arguments
    // are the same dictionary.
    dictionary_clear(dst);
    return dictionary_copy_to_existing(src, dst);
}

kiv_err dictionary_merge_to_existing(_dictionary *src, _dictionary *dst)
{
    return dictionary_copy_to_existing(src, dst);
}

// The destination comes first here, unlike in the other copy functions. Null arguments or the same
// dictionary twice count as success, with nothing copied.
kiv_err dictionary_copyunique(_dictionary *dst, _dictionary *src)
{
    if (!src || !dst || src == dst)
        return KIV_ERR_NONE;
    clone_entries(src, dst, "dictionary_copyunique_cb",
                  [dst](_dictionary_entry *e) { return !dictionary_hasentry(dst, e->key); });
    return KIV_ERR_NONE;
}

kiv_err dictionary_copyentries(_dictionary *src, _dictionary *dst, symbol **keys)
{
    if (!src || !dst || src == dst)
        return KIV_ERR_NONE;
    // The copies follow the source's order, not that of keys, and a key the source lacks is passed
    // over.
    clone_entries(src, dst, "dictionary_clone_cb",
                  [keys](_dictionary_entry *e) { return key_in(keys, e->key); });
    return KIV_ERR_NONE;
}

long dictionary_clone_cb(_dictionary_entry *entry, void *arg)
{
    if (!entry || !arg)
        return 0;
    // The tasks are run before returning, so each call leaves a finished clone behind and the
    // callback keeps no state between entries.
    std::vector<CloneTask> tasks;
    clone_entry_into(entry, static_cast<_dictionary *>(arg), tasks, "dictionary_clone_cb");
    run_clone_tasks(tasks, "dictionary_clone_cb");
    return 0;
}

long dictionary_copyunique_cb(_dictionary_entry *entry, void *arg)
{
    auto *dst = static_cast<_dictionary *>(arg);
    if (!entry || !dst || dictionary_hasentry(dst, entry->key))
        return 0;
    std::vector<CloneTask> tasks;
    clone_entry_into(entry, dst, tasks, "dictionary_copyunique_cb");
    run_clone_tasks(tasks, "dictionary_copyunique_cb");
    return 0;
}

/* The argument of dictionary_clone_some_entries_cb: the destination and
 * the null-terminated key array. */
struct CloneSome {
    _dictionary *dst;
    symbol **keys;
};

long dictionary_clone_some_entries_cb(_dictionary_entry *entry, void *arg)
{
    auto *some = static_cast<CloneSome *>(arg);
    if (!entry || !some || !key_in(some->keys, entry->key))
        return 0;
    return dictionary_clone_cb(entry, some->dst);
}

/* ----------------------------------------------------------- text forms */

/* The most atoms attr_args_dictionary takes: its count is 16 bits, as a
 * message's is. */
constexpr long kFromTextAtomsMax = 32767;

_dictionary *dictionary_fromtext(const char *text)
{
    // A missing or empty text is not an error: the caller gets an empty dictionary to own.
    if (!text || !*text)
        return dictionary_new();
    long ac = 0;
    atom *av = nullptr;
    // Text that cannot be parsed counts as having no atoms, which leads to an empty dictionary.
    if (atom_setparse(&ac, &av, text) != KIV_ERR_NONE)
        ac = 0;
    // Keeping only the first atoms would quietly drop the rest of the
    // attributes, with nothing to tell the caller.
    if (ac > kFromTextAtomsMax) {
        sysmem_freeptr(av);
        error("dictionary_fromtext: %ld atoms, more than a message holds (%ld)", ac,
              kFromTextAtomsMax);
        return nullptr;
    }
    _dictionary *d = dictionary_new();
    // The cast cannot cut the count, which the limit above keeps at 32767 or less.
    if (d && ac > 0)
        attr_args_dictionary(d, static_cast<short>(ac), av);
    sysmem_freeptr(av);
    return d;
}

_dictionary *dictionary_vsprintf(const char *fmt, va_list args)
{
    char text[DICTIONARY_SPRINTF_SIZE];
    // Longer output is cut to the buffer, and the cut text is what gets parsed.
    vsnprintf_zero(text, sizeof text, fmt, args);
    return dictionary_fromtext(text);
}

_dictionary *dictionary_sprintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    _dictionary *d = dictionary_vsprintf(fmt, args);
    va_end(args);
    return d;
}

/* Parses a zero-terminated text; the reader's result and its value. */
static kiv_err parse_text(const char *text, atom *result)
{
    *result = empty_atom();
    // The result was made empty before anything could fail, so callers may look at its type after
    // an early error too.
    if (!text)
        return KIV_ERR_GENERIC;
    _jsonreader *r = jsonreader_new();
    if (!r)
        return KIV_ERR_GENERIC;
    kiv_err err = jsonreader_parse(r, text, result);
    // The reader is freed here, but the parsed value does not go with it and becomes the caller's.
    object_free(r);
    return err;
}

_dictionary *dictionary_fromjson(const char *text)
{
    atom a;
    // The answer depends on the type of the result alone; the error code is not passed on.
    parse_text(text, &a);
    if (a.type != A_OBJ)
        return nullptr;
    if (kiv_dict::is_dictionary(a.value.obj))
        return reinterpret_cast<_dictionary *>(a.value.obj);
    // JSON of another kind, such as an array, has also made an object, which nobody else would
    // free.
    kiv_dict::release_object(a.value.obj);
    return nullptr;
}

kiv_err dictionary_serializeblob(_dictionary *d, kiv_handle *handle)
{
    if (!d || !handle)
        return KIV_ERR_GENERIC;
    _jsonwriter *w = jsonwriter_new();
    if (!w)
        return KIV_ERR_GENERIC;
    kiv_err err = jsonwriter_writedictionary(w, d);
    jsonwriter_getoutput(w, handle);
    // Detaching lets the output outlive the writer, so it must come before the writer is freed.
    // The handle then belongs to the caller, as in dictionary_write, which frees it.
    jsonwriter_detachoutput(w, 1);
    object_free(w);
    return err;
}

kiv_err dictionary_deserializeblob(_dictionary *d, long, const char *text)
{
    if (!d)
        return KIV_ERR_GENERIC;
    atom a;
    kiv_err err = parse_text(text, &a);
    // Without a parsed object d keeps its old content.
    if (a.type != A_OBJ)
        return err;
    if (kiv_dict::is_dictionary(a.value.obj)) {
        auto *parsed = reinterpret_cast<_dictionary *>(a.value.obj);
        // Exchanging the containers puts the new content in place without copying and leaves the
        // old content in parsed, which is freed below. The transaction mutex is not exchanged, so
        // a transaction held on d stays in force.
        std::swap(d->table, parsed->table);
        std::swap(d->order, parsed->order);
        std::swap(d->block, parsed->block);
        // The mark goes with its containers: a table and list that move over carry their own
        // setting, and the dictionary's mark must agree with it.
        const bool was_readonly = kiv_dict::readonly_mark(d);
        kiv_dict::set_readonly_mark(d, kiv_dict::readonly_mark(parsed));
        kiv_dict::set_readonly_mark(parsed, was_readonly);
    }
    // Frees what d held before, or a parsed object of the wrong class.
    kiv_dict::release_object(a.value.obj);
    return err;
}

kiv_err atomarray_serializeblob(_atomarray *x, kiv_handle *handle)
{
    if (!x || !handle)
        return KIV_ERR_GENERIC;
    _jsonwriter *w = jsonwriter_new();
    if (!w)
        return KIV_ERR_GENERIC;
    kiv_err err = jsonwriter_writeatomarray(w, x);
    jsonwriter_getoutput(w, handle);
    jsonwriter_detachoutput(w, 1);
    object_free(w);
    return err;
}

kiv_err atomarray_deserializeblob(_atomarray *x, long, const char *text)
{
    if (!x)
        return KIV_ERR_GENERIC;
    atom a;
    kiv_err err = parse_text(text, &a);
    if (a.type != A_OBJ)
        return err;
    if (kiv_dict::is_atomarray(a.value.obj)) {
        auto *parsed = reinterpret_cast<_atomarray *>(a.value.obj);
        // Count and block are exchanged together, as the count is valid for its own block alone.
        std::swap(x->count, parsed->count);
        std::swap(x->atoms, parsed->atoms);
        // The parsed array now holds the old content: its objects are
        // freed with it only when this array owned them.
        parsed->flags = x->flags & ATOMARRAY_FLAG_OWNS;
        // The parsed objects now belong to x, so it must free them from here on, even if it did
        // not own its earlier ones.
        x->flags |= ATOMARRAY_FLAG_OWNS;
        // Parsed strings become symbols and their string objects are freed at once, so x holds
        // symbols in their place.
        for (atom_long i = 0; i < x->count; ++i)
            to_symbol(x->atoms + i, true);
    }
    kiv_dict::release_object(a.value.obj);
    return err;
}

/* ---------------------------------------------------------------- files */

/* Size of a system path, as the path layer gives it. */
constexpr long kPathSize = 2048;

/* The file's text: through the file layer's text reader, which brings
 * UTF-16 and Mac Roman to UTF-8, or, without a file layer, its bytes. 0,
 * or the system's error code (posted when the file is refused for its
 * kind or size), or -1 when the file is not text. */
static kiv_err read_dictionary_text(const char *filename, short path, const char *system_path,
                                    std::vector<char> &text)
{
    // Kind and size are checked first, so a refused file is reported here and does not reach the
    // text reader.
    if (long err = kiv::data::check_whole_file(system_path)) {
        kiv::data::post_refused_file(filename, err);
        return err;
    }
    // Freed at the end on each path from here on, which is why the allocation failure below is
    // caught and turned into a code.
    kiv_handle h = sysmem_newhandle(0);
    if (!h)
        return KIV_ERR_OUT_OF_MEM;
    const long read = g_kiv_hooks.path_readtextfile(filename, path, h);
    kiv_err err = KIV_ERR_NONE;
    if (read == 0) {
        const long size = sysmem_handlesize(h);
        try {
            // The vector gets no terminating zero, so whoever parses it must pass its length
            // along, as dictionary_read does.
            text.assign(*h, *h + (size > 0 ? size : 0));
        } catch (const std::bad_alloc &) {
            err = KIV_ERR_OUT_OF_MEM;
        }
    } else if (read == 1) {
        err = EIO;   // it opened a moment ago
    } else if (read == 2) {
        cpost("dictionary_read error in %s:\n%s\n", filename, "not a text file");
        err = KIV_ERR_GENERIC;
    } else {
        err = kiv::data::read_file(system_path, text);
        kiv::data::post_refused_file(filename, err);
    }
    sysmem_freehandle(h);
    return err;
}

// A file that cannot be read or parsed gives an error, while valid JSON that is not a dictionary
// gives success and leaves *d null, so callers must test *d as well. A dictionary answered here is
// the caller's to free.
kiv_err dictionary_read(const char *filename, short path, _dictionary **d)
{
    if (!d)
        return KIV_ERR_GENERIC;
    *d = nullptr;
    if (!filename)
        return KIV_ERR_GENERIC;
    char system_path[kPathSize];
    if (g_kiv_hooks.path_toabsolutesystempath(path, filename, system_path) != 0)
        return KIV_ERR_GENERIC;
    std::vector<char> bytes;
    if (kiv_err err = read_dictionary_text(filename, path, system_path, bytes))
        return err;
    _jsonreader *r = jsonreader_new();
    if (!r)
        return KIV_ERR_GENERIC;
    atom a;
    // An empty vector may have a null data pointer, so a real string takes its place for the
    // reader and the error text.
    const char *text = bytes.empty() ? "" : bytes.data();
    kiv_err err = jsonreader_parse_len(r, text, static_cast<atom_long>(bytes.size()), &a);
    if (err != KIV_ERR_NONE) {
        char why[JSONREADER_ERRORSTRING_SIZE];
        // The reader holds the details of the failure, so the message is taken before the reader
        // is freed.
        jsonreader_errorstring_n(r, text, why, sizeof why);
        cpost("dictionary_read error in %s:\n%s\n", filename, why);
    } else if (a.type == A_OBJ) {
        if (kiv_dict::is_dictionary(a.value.obj))
            *d = reinterpret_cast<_dictionary *>(a.value.obj);
        else
            kiv_dict::release_object(a.value.obj);
    }
    object_free(r);
    return err;
}

kiv_err dictionary_write(_dictionary *d, const char *filename, short path)
{
    if (!d || !filename)
        return KIV_ERR_GENERIC;
    char system_path[kPathSize];
    if (g_kiv_hooks.path_toabsolutesystempath(path, filename, system_path) != 0)
        return KIV_ERR_GENERIC;
    kiv_handle text = nullptr;
    kiv_err err = dictionary_serializeblob(d, &text);
    if (!text)
        return KIV_ERR_GENERIC;
    // The text replaces the old file in one rename once it is complete: a
    // crash or a full disk never leaves a half-written document.
    const long io = kiv::data::replace_file(system_path, *text, std::strlen(*text));
    sysmem_freehandle(text);
    // A failed write is posted, and its code is returned ahead of the serializer's result.
    if (io != 0) {
        error("error %ld writing %s", io, filename);
        return io;
    }
    return err;
}

/* -------------------------------------------------------------- entries */

_dictionary_entry *dictionary_entry_new(symbol *key, const atom *value)
{
    kivclass *c = s_entry_class.load(std::memory_order_acquire);
    // An entry may be asked for before the first dictionary is made, so the classes are registered
    // on demand.
    if (!c) {
        if (dictionary_initclass() != KIV_ERR_NONE)
            return nullptr;
        c = s_entry_class.load(std::memory_order_acquire);
    }
    auto *e = reinterpret_cast<_dictionary_entry *>(object_alloc(c));
    if (!e)
        return nullptr;
    e->key = key;
    // The atom is copied, and with flags 0 the entry owns an object in it; append_atom sets other
    // flags afterwards.
    e->value = value ? *value : empty_atom();
    e->flags = 0;
    return e;
}

void dictionary_entry_free(_dictionary_entry *entry)
{
    // As the class's free method this releases an owned value; the entry's own memory is given
    // back by object_free.
    dictionary_entry_freevalue(entry);
}

void dictionary_entry_freevalue(_dictionary_entry *entry)
{
    if (!entry || entry->value.type != A_OBJ || (entry->flags & kKeepValue))
        return;
    // The atom still points at the released object, so the caller must overwrite it, as
    // append_atom does, or be freeing the entry.
    kiv_dict::release_object(entry->value.value.obj);
}

symbol *dictionary_entry_getkey(_dictionary_entry *entry)
{
    return entry ? entry->key : nullptr;
}

void dictionary_entry_getvalue(_dictionary_entry *entry, atom *value)
{
    // No string is converted here, unlike in dictionary_getatom, and an object in the copied atom
    // still belongs to the entry.
    if (entry && value)
        *value = entry->value;
}

void dictionary_entry_getvalues_ext(_dictionary_entry *entry, long convert, atom_long *count,
                                    atom **atoms)
{
    if (entry && count && atoms)
        entry_atoms(entry, convert, count, atoms);
}

void dictionary_entry_getvalues(_dictionary_entry *entry, atom_long *count, atom **atoms)
{
    dictionary_entry_getvalues_ext(entry, 1, count, atoms);
}

void string_toatom(atom *a)
{
    // The string is treated as owned and is freed, so nothing else may still be using it.
    if (a)
        to_symbol(a, true);
}

/* ----------------------------------------- attributes from dictionaries */

void attr_args_dictionary(_dictionary *d, short ac, atom *av)
{
    if (!d || !av || ac <= 0)
        return;
    // The loop relies on av[i] being a key symbol: the offset gives the first one, and each round
    // stops at the next. The key is stored without its leading @.
    long i = attr_args_offset(ac, av);
    while (i < ac) {
        symbol *key = gensym(av[i].value.sym->name + 1);
        long start = i + 1;
        long end = start;
        while (end < ac && !is_attr_key(av + end))
            end++;
        // The number of values decides the form: none adds no entry, one is stored as a plain
        // atom, more become an array. For @size 10 20 @name foo, the first round has start 1 and
        // end 3, so n is 2; the next begins at 3 and finds one value.
        const long n = end - start;
        if (n == 1)
            dictionary_appendatom(d, key, av + start);
        else if (n > 1)
            dictionary_appendatoms(d, key, n, av + start);
        i = end;
    }
}

kiv_err attr_dictionary_process(object *x, _dictionary *d)
{
    if (!x || !d)
        return KIV_ERR_NONE;
    // Runs before the walk, so that values set from the entries come after whatever the style
    // applies.
    g_kiv_hooks.object_attr_style_process(x, reinterpret_cast<object *>(d));
    struct Apply {
        object *x;
    } apply = {x};
    dictionary_funall(
        d,
        [](_dictionary_entry *e, void *arg) -> long {
            object *x = static_cast<Apply *>(arg)->x;
            // Left out because the call above has dealt with the style.
            if (e->key == syms().style)
                return 0;
            auto *attr = reinterpret_cast<_attr *>(object_attr_get(x, e->key));
            // An entry without a matching attribute is passed over in silence;
            // attr_dictionary_check is the function that reports it.
            if (!attr || (attr->flags & ATTR_FLAG_NOT_RESTORED))
                return 0;
            // A copy, so that replacing a string object by a symbol below leaves the entry's own
            // value as it is and frees nothing.
            atom single = e->value;
            long ac = 1;
            atom *av = &single;
            if (single.type == A_OBJ && kiv_dict::is_string(single.value.obj)) {
                const char *text = string_getptr(reinterpret_cast<_string *>(single.value.obj));
                atom_setsym(&single, gensym(text ? text : ""));
            } else if (single.type == A_SYM && !single.value.sym) {
                single.value.sym = syms().empty;
            } else if (single.type == A_OBJ && kiv_dict::is_atomarray(single.value.obj) &&
                       !object_attr_getlong(&attr->ob, syms().atomarray)) {
                // The array is spread into its atoms, and its strings become symbols in the stored
                // array itself. An attribute whose own atomarray attribute is set skips this and
                // receives the array object as one atom.
                auto *a = reinterpret_cast<_atomarray *>(single.value.obj);
                const bool owned = (a->flags & ATOMARRAY_FLAG_OWNS) != 0;
                for (atom_long i = 0; i < a->count; ++i)
                    to_symbol(a->atoms + i, owned);
                ac = static_cast<long>(a->count);
                av = a->atoms;
            }
            object_attr_setvalueof(x, e->key, ac, av);
            return 0;
        },
        &apply);
    object_attr_cleanall(x);
    return KIV_ERR_NONE;
}

kiv_err attr_dictionary_check(object *x, _dictionary *d)
{
    if (!x || !d)
        return KIV_ERR_NONE;
    // The entries are gathered first, so no list lock is held while errors are posted. Problems
    // are reported only: the dictionary is not changed and the answer is success either way.
    for (_dictionary_entry *e : entries_of(d)) {
        if (e->key == syms().poundP)
            continue;
        auto *attr = reinterpret_cast<_attr *>(object_attr_get(x, e->key));
        if (!attr || (attr->flags & ATTR_FLAG_NOT_RESTORED))
            object_error(x, "invalid attribute %s", e->key->name);
    }
    return KIV_ERR_NONE;
}

} // extern "C"
