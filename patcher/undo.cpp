// Invocations, undoable commands and the undo manager.
#include "patcher/undo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dictionary.h"
#include "files/preferences.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/crashrecovery.h"
#include "patcher/jpatchercontroller.h"

namespace {

// The three classes stay null until their init functions have run; until then the constructors
// below answer null.
kivclass *s_invocation = nullptr;
kivclass *s_command = nullptr;
kivclass *s_manager = nullptr;

using KeyMap = std::unordered_map<uint64_t, invocation *>;

symbol *S(const char *s)
{
    return gensym(s);
}

/* ------------------------------------------------------ memory limit */

constexpr size_t kBytesPerMB = size_t(1) << 20;
// The preference's value, clamped to at least 1 MB.
long s_limit_mb = UNDOMANAGER_MEMORY_DEFAULT_MB;
// The test seam's limit in bytes, 0 when the preference rules.
size_t s_limit_bytes_override = 0;

// The result is at least 1 MB when the preference rules; only the override can go lower.
size_t memory_limit()
{
    return s_limit_bytes_override ? s_limit_bytes_override
                                  : static_cast<size_t>(s_limit_mb) * kBytesPerMB;
}

kiv_err undomemory_get(object *, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return -1;
    // Fills the caller's array if there is one, else allocates an array for a single atom.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return -1;
    }
    *ac = 1;
    atom_setlong(*av, s_limit_mb);
    return 0;
}

kiv_err undomemory_set(object *, object *, long ac, atom *av)
{
    // A value that is no number is ignored and the old limit stays, yet the call still reports
    // success.
    if (ac < 1 || !av || (av[0].type != A_LONG && av[0].type != A_FLOAT))
        return 0;
    const atom_long mb = atom_getlong(av);
    // 0 and negative values become 1. A lower limit frees nothing here: the stacks are trimmed at
    // the next push.
    s_limit_mb = mb < 1 ? 1 : static_cast<long>(mb);
    return 0;
}

// An estimate of what a command holds, for the memory limit. Dictionaries
// (box and cord dictionaries, monikers) are walked; other objects count a
// flat amount. Bounded in depth so that a cyclic structure cannot hang it.
constexpr size_t kObjectBytes = 64;
constexpr size_t kEntryBytes = 48;
constexpr int kMaxEstimateDepth = 16;

// Declared ahead because atoms and dictionaries are measured by calling each other.
size_t estimate_atoms(long argc, const atom *argv, int depth);

// A dictionary costs 64 bytes, plus 48 for each entry, plus the entry's atoms: two entries of one
// atom each give 64 + 96 + 2 * sizeof(atom). A dictionary at depth 16 counts a flat 64.
size_t estimate_object(object *o, int depth)
{
    if (!o)
        return 0;
    if (depth >= kMaxEstimateDepth || object_classname(o) != S("dictionary"))
        return kObjectBytes;
    auto *d = reinterpret_cast<_dictionary *>(o);
    long nkeys = 0;
    symbol **keys = nullptr;
    size_t bytes = kObjectBytes;
    // A dictionary whose keys cannot be listed counts as an empty one.
    if (dictionary_getkeys(d, &nkeys, &keys) != 0 || !keys)
        return bytes;
    for (long i = 0; i < nkeys; i++) {
        atom_long n = 0;
        atom *av = nullptr;
        bytes += kEntryBytes;
        if (dictionary_getatoms(d, keys[i], &n, &av) == 0)
            bytes += estimate_atoms(static_cast<long>(n), av, depth + 1);
    }
    dictionary_freekeys(d, nkeys, keys);
    return bytes;
}

// Counts the array itself, then what its objects hold. The depth is passed on as it came; it grows
// where a dictionary's entries are entered.
size_t estimate_atoms(long argc, const atom *argv, int depth)
{
    size_t bytes = static_cast<size_t>(argc) * sizeof(atom);
    for (long i = 0; argv && i < argc; i++)
        if (argv[i].type == A_OBJ)
            bytes += estimate_object(static_cast<object *>(argv[i].value.obj), depth);
    return bytes;
}

long add_invocation_bytes(void *o, void *arg)
{
    auto *inv = static_cast<invocation *>(o);
    *static_cast<size_t *>(arg) +=
        sizeof(invocation) + estimate_atoms(inv->i_argc, inv->i_argv, 0);
    return 0;
}

// Adds up the record, its name and both invocation lists. The key indexes are not counted.
size_t estimate_command(undoable_command *c)
{
    size_t bytes = sizeof(undoable_command) + std::strlen(c->c_name) + 1;
    linklist_funall(c->c_do, add_invocation_bytes, &bytes);
    linklist_funall(c->c_undo, add_invocation_bytes, &bytes);
    return bytes;
}

/* ------------------------------------------------------ invocations */

void free_objects(long argc, atom *argv)
{
    // Frees the objects in the atoms, not the array, which each caller releases itself.
    for (long i = 0; argv && i < argc; i++)
        if (argv[i].type == A_OBJ && argv[i].value.obj)
            object_free(argv[i].value.obj);
}

void *invocation_alloc()
{
    auto *x = reinterpret_cast<invocation *>(object_alloc(s_invocation));
    // The fields are cleared so that an invocation whose argument array could not be allocated can
    // still be freed.
    if (x) {
        x->i_receiver = nullptr;
        x->i_selector = nullptr;
        x->i_argc = 0;
        x->i_argv = nullptr;
    }
    return x;
}

// An invocation owns its argument array and the objects in it, but not its receiver, which is left
// alone.
void invocation_free(invocation *x)
{
    free_objects(x->i_argc, x->i_argv);
    if (x->i_argv)
        sysmem_freeptr(x->i_argv);
    x->i_argv = nullptr;
    x->i_argc = 0;
}

// The receiver's, selector's and arguments' exchange used by coalescing.
void swap_contents(invocation *a, invocation *b)
{
    // The two records stay where they are and only their contents change places, so list positions
    // and index entries that point to them remain valid.
    std::swap(a->i_receiver, b->i_receiver);
    std::swap(a->i_selector, b->i_selector);
    std::swap(a->i_argc, b->i_argc);
    std::swap(a->i_argv, b->i_argv);
}

// The elements of a list, in order, so that a walk survives whatever the
// calls it makes do to the list.
template <class T>
std::vector<T *> items(_linklist *list)
{
    // Only the pointers are copied: the list may change during the walk, but the elements
    // themselves must stay alive.
    std::vector<T *> out;
    linklist_funall(
        list,
        [](void *o, void *arg) -> long {
            static_cast<std::vector<T *> *>(arg)->push_back(static_cast<T *>(o));
            return 0;
        },
        &out);
    return out;
}

// Runs from head to tail for both kinds of list. Undo invocations are added at the head, so the
// last recorded one runs first.
void run_list(_linklist *list)
{
    for (invocation *inv : items<invocation>(list))
        invocation_invoke(inv);
}

/* ------------------------------------------------------ commands */

char *copy_name(const char *name)
{
    // A null name is stored as an empty string, so a successful copy is always a terminated
    // string.
    const size_t n = name ? std::strlen(name) : 0;
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
    if (out) {
        if (n)
            std::memcpy(out, name, n);
        out[n] = '\0';
    }
    return out;
}

void *command_alloc()
{
    auto *x = reinterpret_cast<undoable_command *>(object_alloc(s_command));
    if (!x)
        return nullptr;
    x->c_name = copy_name("");
    x->c_serial = 0;
    x->c_do = linklist_new();
    x->c_undo = linklist_new();
    x->c_doindex = nullptr;
    x->c_undoindex = nullptr;
    x->c_category = S("");
    x->c_bytes = 0;
    // Freeing is possible at this point because both index fields are set and command_free passes
    // over null parts.
    if (!x->c_name || !x->c_do || !x->c_undo) {
        object_free(&x->c_ob);
        return nullptr;
    }
    return x;
}

void command_free(undoable_command *x)
{
    // The indexes point to invocations in the lists, so they go before the lists do.
    undoable_command_dropindexes(x);
    if (x->c_do)
        object_free(x->c_do);
    if (x->c_undo)
        object_free(x->c_undo);
    x->c_do = x->c_undo = nullptr;
    if (x->c_name)
        sysmem_freeptr(x->c_name);
    x->c_name = nullptr;
}

// Returns the field itself by reference, so that the caller can create the map in place.
KeyMap *&index_of(undoable_command *x, bool do_list)
{
    return reinterpret_cast<KeyMap *&>(do_list ? x->c_doindex : x->c_undoindex);
}

// Carries the search through the list callback, which captures nothing and gets a single argument.
struct MatchSearch {
    invocation_match_fn match;
    invocation *wanted;
    invocation *found;
};

// Finds the first match from the head. Without a match function nothing counts as equal.
invocation *search(_linklist *list, invocation_match_fn match, invocation *inv)
{
    if (!match)
        return nullptr;
    MatchSearch s{match, inv, nullptr};
    linklist_funall_break(
        list,
        [](void *o, void *arg) -> long {
            auto *ms = static_cast<MatchSearch *>(arg);
            auto *cand = static_cast<invocation *>(o);
            if (!ms->match(cand, ms->wanted))
                return 0;
            ms->found = cand;
            return 1;
        },
        &s);
    return s.found;
}

/* ------------------------------------------------------ dictionaries */

long append_invocation_dictionary(void *o, void *arg)
{
    auto *inv = static_cast<invocation *>(o);
    auto *out = static_cast<std::vector<atom> *>(arg);
    _dictionary *d = dictionary_new();
    if (!d)
        return 0;
    dictionary_appendsym(d, S("message"), inv->i_selector ? inv->i_selector : S(""));
    long n = 0;
    atom *copy = nullptr;
    // The arguments are cloned because the dictionary takes over the objects it is given, while
    // the invocation keeps its own. Afterwards only the cloned array is freed here.
    if (inv->i_argc > 0 && cloneatoms(inv->i_argc, inv->i_argv, &n, &copy) == 0) {
        dictionary_appendatoms(d, S("arguments"), n, copy);
        sysmem_freeptr(copy);
    } else {
        // The key is written even when there are no arguments, so each entry has the same two
        // keys.
        dictionary_appendatoms(d, S("arguments"), 0, nullptr);
    }
    atom a;
    atom_setobj(&a, d);
    out->push_back(a);
    return 0;
}

void append_list(_dictionary *d, const char *key, _linklist *list)
{
    std::vector<atom> elements;
    linklist_funall(list, append_invocation_dictionary, &elements);
    // The array takes the dictionaries.
    dictionary_appendatoms(d, S(key), static_cast<atom_long>(elements.size()),
                           elements.empty() ? nullptr : elements.data());
}

// The reverse of append_list: appends to the command, in stored order, an invocation for each
// usable entry, with receiver as its target. Unusable entries are passed over one by one.
void read_list(_dictionary *d, const char *key, undoable_command *c, bool do_list,
               object *receiver)
{
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &n, &av) != 0 || !av)
        return;
    for (atom_long i = 0; i < n; i++) {
        if (av[i].type != A_OBJ || object_classname(av[i].value.obj) != S("dictionary"))
            continue;
        auto *e = reinterpret_cast<_dictionary *>(av[i].value.obj);
        symbol *message = nullptr;
        // The message comes from stored data, so only selectors the controller accepts for replay
        // become invocations.
        if (dictionary_getsym(e, S("message"), &message) != 0 || !message ||
            !jpatchercontroller_isreplayable(message))
            continue;
        atom_long argc = 0;
        atom *argv = nullptr;
        long copied = 0;
        atom *copy = nullptr;
        // The dictionary keeps its own arguments, so the invocation needs clones. An entry without
        // arguments goes on with a count of 0; one whose clone fails is dropped.
        if (dictionary_getatoms(e, S("arguments"), &argc, &argv) == 0 && argc > 0 && argv &&
            cloneatoms(static_cast<long>(argc), argv, &copied, &copy) != 0)
            continue;
        invocation *inv = invocation_new(receiver, message, copied, copy);
        // The invocation copies the array and takes over the objects. So the array is freed in
        // either case, the objects only when no invocation was made.
        if (copy) {
            if (!inv)
                free_objects(copied, copy);
            sysmem_freeptr(copy);
        }
        // Appended for the undo list too, unlike during recording: the stored order is already the
        // order in which the list runs.
        if (inv)
            linklist_append(do_list ? c->c_do : c->c_undo, inv);
    }
}

/* ------------------------------------------------------ the manager */

void *manager_alloc()
{
    auto *x = reinterpret_cast<undomanager *>(object_alloc(s_manager));
    if (!x)
        return nullptr;
    x->m_owner = nullptr;
    x->m_undo = linklist_new();
    x->m_redo = linklist_new();
    x->m_lastserial = 0;
    x->m_baseserial = 0;
    x->m_current = nullptr;
    // Log writing is queued: undomanager_updatelogfile only sets this element, and the function
    // named here runs later.
    x->m_logqelem = qelem_new(x, kiv::as_method(undomanager_logqueued));
    x->m_insideundo = 0;
    x->m_insideredo = 0;
    x->m_insidelogload = 0;
    x->m_savedunreachable = 0;
    x->m_bytes = 0;
    x->m_logclock = nullptr;
    x->m_logpending = 0;
    return x;
}

void manager_free(undomanager *x)
{
    // The clock and the queue element go first, so that no pending log write can reach a manager
    // whose stacks are already freed.
    undomanager_freelogclock(x);
    qelem_free(x->m_logqelem);
    x->m_logqelem = nullptr;
    if (x->m_undo)
        object_free(x->m_undo);
    if (x->m_redo)
        object_free(x->m_redo);
    x->m_undo = x->m_redo = nullptr;
}

_jpatcher *owner_patcher(undomanager *x)
{
    // The owner is taken to be a patcher controller or null; an object of another class would be
    // misread here.
    auto *c = reinterpret_cast<_jpatchercontroller *>(x->m_owner);
    return c ? c->c_patcher : nullptr;
}

// The commands between the saved state and the present one lead back to
// the saved state: freeing one of them loses it.
void note_freed(undomanager *x, undoable_command *c)
{
    _jpatcher *p = owner_patcher(x);
    if (!p)
        return;
    // Serial numbers name states: the top command's number is the present state. With 3 saved and
    // 5 on top, commands 4 and 5 lie between. With 5 saved and two undos done, the same two wait
    // on the redo stack.
    const long saved = static_cast<long>(p->p_savedserial);
    const long top = undomanager_topserialnumber(x);
    const long lo = saved < top ? saved : top;
    const long hi = saved < top ? top : saved;
    // The lower bound is left out because that command is done in both states, so losing it cuts
    // no path between them.
    if (c->c_serial > lo && c->c_serial <= hi)
        x->m_savedunreachable = 1;
}

void free_stack(undomanager *x, _linklist *stack)
{
    while (auto *c = static_cast<undoable_command *>(linklist_getindex(stack, 0))) {
        // Must come before the deletion, which frees the command whose serial is read.
        note_freed(x, c);
        // The total is unsigned, so the subtraction is capped to keep it from wrapping below 0.
        x->m_bytes -= c->c_bytes < x->m_bytes ? c->c_bytes : x->m_bytes;
        linklist_deleteindex(stack, 0);
    }
}

void trim_to_limit(undomanager *x)
{
    const size_t limit = memory_limit();
    // The newest command stays even when it alone exceeds the limit, so the last step can still be
    // undone.
    while (x->m_bytes > limit && linklist_getsize(x->m_undo) > 1) {
        const atom_long bottom = linklist_getsize(x->m_undo) - 1;
        auto *c = static_cast<undoable_command *>(linklist_getindex(x->m_undo, bottom));
        note_freed(x, c);
        // The dropped command's state becomes the floor. With commands 1 to 4 and the first two
        // dropped, undoing 4 and 3 must report state 2, not 0.
        x->m_baseserial = c->c_serial;
        x->m_bytes -= c->c_bytes < x->m_bytes ? c->c_bytes : x->m_bytes;
        linklist_deleteindex(x->m_undo, bottom);
    }
}

undoable_command *top_of(_linklist *stack)
{
    // Index 0 is the top of either stack; the oldest command on the undo stack is at the end.
    return stack ? static_cast<undoable_command *>(linklist_getindex(stack, 0)) : nullptr;
}

// Measures every command again and stores its share, which free_stack and trim_to_limit subtract
// later.
size_t restack_bytes(_linklist *stack)
{
    size_t bytes = 0;
    linklist_funall(
        stack,
        [](void *o, void *arg) -> long {
            auto *c = static_cast<undoable_command *>(o);
            c->c_bytes = estimate_command(c);
            *static_cast<size_t *>(arg) += c->c_bytes;
            return 0;
        },
        &bytes);
    return bytes;
}

} // namespace

/* ------------------------------------------------------ classes */

extern "C" void invocation_initclass(void)
{
    // A repeated call does nothing. The static is set only after registration, so a failed attempt
    // can be made again.
    if (s_invocation)
        return;
    kivclass *c = class_new("invocation", kiv::as_method(invocation_alloc),
                            kiv::as_method(invocation_free), sizeof(invocation), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(invocation_invoke), "invoke", 0);
    class_addmethod(c, kiv::as_method(invocation_clone), "object_clone", A_CANT, 0);
    class_register(S("nobox"), c);
    s_invocation = c;
}

extern "C" void undoable_command_initclass(void)
{
    if (s_command)
        return;
    kivclass *c = class_new("undoable_command", kiv::as_method(command_alloc),
                            kiv::as_method(command_free), sizeof(undoable_command), nullptr, 0);
    if (!c)
        return;
    class_register(S("nobox"), c);
    s_command = c;
}

extern "C" void undomanager_initclass(void)
{
    // Sets up the other two classes as well, so this one call is enough for the whole undo system.
    if (!s_manager) {
        kivclass *c = class_new("undomanager", kiv::as_method(manager_alloc),
                                kiv::as_method(manager_free), sizeof(undomanager), nullptr, 0);
        if (!c)
            return;
        class_register(S("nobox"), c);
        s_manager = c;
    }
    invocation_initclass();
    undoable_command_initclass();
    // The setting lives with the application object; a program without
    // one keeps the default.
    static bool defined = false;
    // Tried again on later calls as long as it has not succeeded, because the preferences class
    // may appear after the first one.
    if (!defined && preferences_class())
        defined = preferences_define("undomemory", "long", "Undo Memory (MB)", nullptr,
                                     "Editing", 0, kiv::as_method(undomemory_get),
                                     kiv::as_method(undomemory_set),
                                     PREFERENCES_FLAG_INVISIBLE) != nullptr;
}

extern "C" long undomanager_getmemorylimit_mb(void)
{
    return s_limit_mb;
}

// 0 gives the rule back to the preference. Nothing is trimmed until the next push.
extern "C" void undomanager_setmemorylimit_bytes(size_t bytes)
{
    s_limit_bytes_override = bytes;
}

/* ------------------------------------------------------ invocations */

extern "C" invocation *invocation_new(object *receiver, symbol *selector, long argc,
                                      const atom *argv)
{
    // Refuses a negative count, or a count without an array, before anything is allocated.
    if (!s_invocation || argc < 0 || (argc > 0 && !argv))
        return nullptr;
    auto *x = static_cast<invocation *>(invocation_alloc());
    if (!x)
        return nullptr;
    if (argc > 0) {
        x->i_argv = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * argc));
        if (!x->i_argv) {
            // The objects stay the caller's: the empty invocation goes.
            object_free(&x->i_ob);
            return nullptr;
        }
        // A bytewise copy: the objects in the atoms now belong to the invocation, while the caller
        // still owns the array it passed.
        std::memcpy(x->i_argv, argv, sizeof(atom) * static_cast<size_t>(argc));
        x->i_argc = argc;
    }
    x->i_receiver = receiver;
    x->i_selector = selector;
    return x;
}

extern "C" void invocation_invoke(invocation *x)
{
    // An invocation read for a manager without an owner has no receiver and is passed over here.
    if (!x || !x->i_receiver || !x->i_selector)
        return;
    object_method_typed(x->i_receiver, x->i_selector, x->i_argc, x->i_argv, nullptr);
}

extern "C" invocation *invocation_clone(invocation *x)
{
    if (!x)
        return nullptr;
    // The arguments are cloned with their objects, so original and copy can be freed separately;
    // the receiver is shared.
    long n = 0;
    atom *copy = nullptr;
    if (x->i_argc > 0 && cloneatoms(x->i_argc, x->i_argv, &n, &copy) != 0)
        return nullptr;
    invocation *out = invocation_new(x->i_receiver, x->i_selector, n, copy);
    if (copy) {
        if (!out)
            free_objects(n, copy);
        sysmem_freeptr(copy);
    }
    return out;
}

/* ------------------------------------------------------ commands */

extern "C" undoable_command *undoable_command_new(const char *name)
{
    if (!s_command)
        return nullptr;
    auto *x = static_cast<undoable_command *>(command_alloc());
    if (x)
        undoable_command_setname(x, name);
    return x;
}

extern "C" void undoable_command_setname(undoable_command *x, const char *name)
{
    if (!x)
        return;
    // The copy is made before the old name is freed. If it fails the old name stays, and passing
    // the command's own name is allowed.
    char *copy = copy_name(name);
    if (!copy)
        return;
    if (x->c_name)
        sysmem_freeptr(x->c_name);
    x->c_name = copy;
}

extern "C" void undoable_command_set_category(undoable_command *x, symbol *category)
{
    if (x)
        x->c_category = category ? category : S("");
}

extern "C" long undoable_command_add_invocation(undoable_command *x, long flags, invocation *inv,
                                                invocation_match_fn match, invocation_key_fn key)
{
    // The command takes over inv whatever happens: it is added, merged into an equal entry, or
    // freed. The caller must not use it afterwards.
    if (!inv)
        return -1;
    if (!x) {
        object_free(&inv->i_ob);
        return -1;
    }
    const bool do_list = (flags & UNDO_FLAG_DO) != 0;
    _linklist *list = do_list ? x->c_do : x->c_undo;
    const bool replaceable =
        (flags & UNDO_FLAG_DO) || ((flags & UNDO_FLAG_REPLACEABLE_IN_DO) && do_list);

    KeyMap *index = nullptr;
    uint64_t k = 0;
    invocation *equal = nullptr;
    if (key) {
        // The map is created at the first keyed addition, one for each list.
        KeyMap *&slot = index_of(x, do_list);
        if (!slot)
            slot = new KeyMap;
        index = slot;
        k = key(inv);
    }
    // A key of 0 means that inv has none: it is searched for from the head and not indexed.
    if (key && k && match) {
        // A missing key is taken as proof that no equal entry exists. So equal invocations must
        // have equal keys, and an equal entry added without a key is not noticed.
        auto found = index->find(k);
        if (found == index->end()) {
            equal = nullptr; // nothing under the key: new entry below
        } else if (match(found->second, inv)) {
            // Different invocations may share a key. The index remembers one of them, so a
            // mismatch falls back to the search through the whole list.
            equal = found->second;
        } else {
            equal = search(list, match, inv);
        }
    } else {
        equal = search(list, match, inv);
    }

    if (equal) {
        // The do list keeps the newest contents and the undo list the oldest. If equal invocations
        // bring 10 and then 20, redo sets 20, while undo still sets the first value recorded.
        if (replaceable)
            swap_contents(equal, inv);
        // After a swap inv holds the replaced contents, so these are freed; without one, the
        // newcomer's own are.
        object_free(&inv->i_ob);
        return 0;
    }
    // Do invocations run in the order recorded. Undo invocations go to the head so that they run
    // in reverse.
    if (do_list)
        linklist_append(list, inv);
    else
        linklist_insertindex(list, inv, 0);
    // If the key was in use by a different invocation, the index now names the newer one, and the
    // search finds the older.
    if (index && k)
        (*index)[k] = inv;
    return 0;
}

extern "C" long undoable_command_add_do_invocation(undoable_command *x, invocation *inv,
                                                   invocation_match_fn match,
                                                   invocation_key_fn key)
{
    return undoable_command_add_invocation(x, UNDO_FLAG_DO, inv, match, key);
}

extern "C" long undoable_command_add_undo_invocation(undoable_command *x, invocation *inv,
                                                     invocation_match_fn match,
                                                     invocation_key_fn key)
{
    return undoable_command_add_invocation(x, UNDO_FLAG_UNDO, inv, match, key);
}

extern "C" void undoable_command_append_command_undo_invocations(undoable_command *x,
                                                                 undoable_command *other)
{
    if (!x || !other)
        return;
    // The other command keeps its invocations; x gets clones. With a, b there and c here, the undo
    // list becomes a, b, c, so the added ones run first. The clones are not entered in the key
    // index.
    std::vector<invocation *> theirs = items<invocation>(other->c_undo);
    // Inserted back to front at the head, so that they keep their order.
    for (auto it = theirs.rbegin(); it != theirs.rend(); ++it)
        if (invocation *copy = invocation_clone(*it))
            linklist_insertindex(x->c_undo, copy, 0);
}

// Meant for a command that is complete: a keyed addition after this starts an empty map and no
// longer merges with earlier entries.
extern "C" void undoable_command_dropindexes(undoable_command *x)
{
    if (!x)
        return;
    delete reinterpret_cast<KeyMap *>(x->c_doindex);
    delete reinterpret_cast<KeyMap *>(x->c_undoindex);
    x->c_doindex = x->c_undoindex = nullptr;
}

extern "C" void undoable_command_do(undoable_command *x)
{
    if (x)
        run_list(x->c_do);
}

extern "C" void undoable_command_undo(undoable_command *x)
{
    if (x)
        run_list(x->c_undo);
}

// Writes the name, the serial number and both lists. The category is not stored, so a command read
// back has the empty one.
extern "C" long undoable_command_appendtodictionary(undoable_command *x, object *d)
{
    if (!x || !d)
        return -1;
    auto *dict = reinterpret_cast<_dictionary *>(d);
    dictionary_appendstring(dict, S("name"), x->c_name);
    dictionary_appendlong(dict, S("serialnumber"), x->c_serial);
    append_list(dict, "do_invocations", x->c_do);
    append_list(dict, "undo_invocations", x->c_undo);
    return 0;
}

// Every invocation read gets the given receiver, since the dictionary stores none. A missing name
// becomes empty and a missing serial number 0.
extern "C" undoable_command *undoable_command_new_fromdictionary(object *d, object *receiver)
{
    if (!d || object_classname(d) != S("dictionary"))
        return nullptr;
    auto *dict = reinterpret_cast<_dictionary *>(d);
    const char *name = "";
    if (dictionary_hasentry(dict, S("name")))
        dictionary_getstring(dict, S("name"), &name);
    undoable_command *c = undoable_command_new(name);
    if (!c)
        return nullptr;
    atom_long serial = 0;
    dictionary_getlong(dict, S("serialnumber"), &serial);
    c->c_serial = undomanager_boundserial(serial);
    read_list(dict, "do_invocations", c, true, receiver);
    read_list(dict, "undo_invocations", c, false, receiver);
    return c;
}

/* ------------------------------------------------------ the manager */

extern "C" undomanager *undomanager_new(object *owner)
{
    if (!s_manager)
        return nullptr;
    auto *x = static_cast<undomanager *>(manager_alloc());
    if (x)
        x->m_owner = owner;
    return x;
}

// The manager takes over the command. Numbers are not reused: after undoing 5, the next push is 6
// and the stack reads 6, 4, 3.
extern "C" void undomanager_pushundoablecommand(undomanager *x, undoable_command *c)
{
    if (!x || !c)
        return;
    c->c_serial = ++x->m_lastserial;
    c->c_bytes = estimate_command(c);
    // The redo stack goes first, judged against the state it led from.
    free_stack(x, x->m_redo);
    // Inserted only after the redo stack is gone. Until then the old top must stand for the
    // present state, because note_freed compares with it.
    linklist_insertindex(x->m_undo, c, 0);
    x->m_bytes += c->c_bytes;
    trim_to_limit(x);
    undomanager_updatelogfile(x);
}

namespace {

// Undo and redo are mirror images: the top command of one stack runs one
// of its lists, as the current command inside the counter, and goes on
// top of the other stack.
long replay(undomanager *x, _linklist *from, _linklist *to, unsigned char &inside,
            void (*run)(undoable_command *))
{
    // With nothing on the stack the answer is -1 and neither the counter nor the log is touched.
    undoable_command *c = top_of(from);
    if (!c)
        return -1;
    // Taken out without being freed. While it runs the command is on neither stack, so a change to
    // the stacks cannot free it.
    linklist_chuckindex(from, 0);
    // While the counter is raised, undomanager_inside_undo_or_redo answers 1, so called code can
    // tell a replay from a new edit.
    inside++;
    x->m_current = c;
    run(c);
    x->m_current = nullptr;
    inside--;
    // The byte total stays as it is, because it covers both stacks and the command only changes
    // sides.
    linklist_insertindex(to, c, 0);
    undomanager_updatelogfile(x);
    return 0;
}

} // namespace

extern "C" long undomanager_undo(undomanager *x)
{
    return x ? replay(x, x->m_undo, x->m_redo, x->m_insideundo, undoable_command_undo) : -1;
}

extern "C" long undomanager_redo(undomanager *x)
{
    return x ? replay(x, x->m_redo, x->m_undo, x->m_insideredo, undoable_command_do) : -1;
}

extern "C" long undomanager_canundo(undomanager *x)
{
    return top_of(x ? x->m_undo : nullptr) ? 1 : 0;
}

extern "C" long undomanager_canredo(undomanager *x)
{
    return top_of(x ? x->m_redo : nullptr) ? 1 : 0;
}

extern "C" const char *undomanager_topundoname(undomanager *x)
{
    undoable_command *c = top_of(x ? x->m_undo : nullptr);
    return c && c->c_name ? c->c_name : "";
}

extern "C" const char *undomanager_topredoname(undomanager *x)
{
    undoable_command *c = top_of(x ? x->m_redo : nullptr);
    return c && c->c_name ? c->c_name : "";
}

extern "C" symbol *undomanager_topundocategory(undomanager *x)
{
    undoable_command *c = top_of(x ? x->m_undo : nullptr);
    return c ? c->c_category : S("");
}

extern "C" symbol *undomanager_topredocategory(undomanager *x)
{
    undoable_command *c = top_of(x ? x->m_redo : nullptr);
    return c ? c->c_category : S("");
}

// The number of the present state: the last command done, or the base when all are undone or none
// were made.
extern "C" long undomanager_topserialnumber(undomanager *x)
{
    if (!x)
        return 0;
    undoable_command *c = top_of(x->m_undo);
    return c ? c->c_serial : x->m_baseserial;
}

extern "C" long undomanager_insideundo(undomanager *x)
{
    return x ? x->m_insideundo : 0;
}

extern "C" long undomanager_inside_undo_or_redo(undomanager *x)
{
    return x && (x->m_insideundo > 0 || x->m_insideredo > 0) ? 1 : 0;
}

extern "C" long undomanager_inside_loadfromlogfile(undomanager *x)
{
    return x ? x->m_insidelogload : 0;
}

extern "C" undoable_command *undomanager_currentcommand(undomanager *x)
{
    return x ? x->m_current : nullptr;
}

extern "C" long undomanager_savedstateunreachable(undomanager *x)
{
    return x ? x->m_savedunreachable : 0;
}

// Once the saved serial is set anew, the loss of the former saved state no longer matters.
extern "C" void undomanager_savedserialchanged(undomanager *x)
{
    if (x)
        x->m_savedunreachable = 0;
}

// Only queues the work. Several calls before the queue runs lead to a single run.
extern "C" void undomanager_updatelogfile(undomanager *x)
{
    if (x && x->m_logqelem)
        qelem_set(x->m_logqelem);
}

// Answers the number of commands written, or -1 for an empty stack, in which case the key is not
// added. Elements go from the top down, the order in which undomanager_newstack_fromatoms appends
// them.
extern "C" long undomanager_appendstacktodictionary(symbol *key, _linklist *stack, object *d)
{
    if (!key || !stack || !d || linklist_getsize(stack) == 0)
        return -1;
    std::vector<atom> elements;
    linklist_funall(
        stack,
        [](void *o, void *arg) -> long {
            _dictionary *cd = dictionary_new();
            if (!cd)
                return 0;
            undoable_command_appendtodictionary(static_cast<undoable_command *>(o), &cd->ob);
            atom a;
            atom_setobj(&a, cd);
            static_cast<std::vector<atom> *>(arg)->push_back(a);
            return 0;
        },
        &elements);
    dictionary_appendatoms(reinterpret_cast<_dictionary *>(d), key,
                           static_cast<atom_long>(elements.size()), elements.data());
    return static_cast<long>(elements.size());
}

extern "C" long undomanager_appendtodictionary(undomanager *x, object *d, long whole)
{
    if (!x || !d)
        return -1;
    _linklist *undo = x->m_undo;
    _linklist *redo = x->m_redo;
    _linklist *chosen_undo = nullptr;
    _linklist *chosen_redo = nullptr;
    if (!whole) {
        // Only what separates the saved state from the present one.
        _jpatcher *p = owner_patcher(x);
        // The same range as in note_freed. With 3 saved and 5 on top, commands 5 and 4 come from
        // the undo stack; with 5 saved and 3 on top, 4 and 5 come from the redo stack.
        const long saved = p ? static_cast<long>(p->p_savedserial) : 0;
        const long top = undomanager_topserialnumber(x);
        const long lo = saved < top ? saved : top;
        const long hi = saved < top ? top : saved;
        chosen_undo = linklist_new();
        chosen_redo = linklist_new();
        if (!chosen_undo || !chosen_redo) {
            if (chosen_undo)
                linklist_chuck(chosen_undo);
            if (chosen_redo)
                linklist_chuck(chosen_redo);
            return -1;
        }
        // The chosen lists only borrow commands that the manager's stacks still own.
        linklist_flags(chosen_undo, LINKLIST_FLAG_NOFREE);
        linklist_flags(chosen_redo, LINKLIST_FLAG_NOFREE);
        // Keeps the order of the stack, so that the top command stays first.
        auto pick = [lo, hi](_linklist *from, _linklist *to) {
            for (undoable_command *c : items<undoable_command>(from))
                if (c->c_serial > lo && c->c_serial <= hi)
                    linklist_append(to, c);
        };
        pick(undo, chosen_undo);
        pick(redo, chosen_redo);
        undo = chosen_undo;
        redo = chosen_redo;
    }
    long result = -1;
    // With no command to write, the dictionary is left untouched and the answer is -1.
    if (linklist_getsize(undo) > 0 || linklist_getsize(redo) > 0) {
        _dictionary *u = dictionary_new();
        if (u) {
            // Holds the base serial, which undomanager_fromdictionary reads back as its base, and
            // not the patcher's saved serial.
            dictionary_appendlong(u, S("savedserialnumber"), x->m_baseserial);
            undomanager_appendstacktodictionary(S("undostack"), undo, &u->ob);
            undomanager_appendstacktodictionary(S("redostack"), redo, &u->ob);
            dictionary_appenddictionary(reinterpret_cast<_dictionary *>(d), S("undo"), &u->ob);
            result = 0;
        }
    }
    // Releases the temporary list alone; the commands live on in their stacks.
    if (chosen_undo)
        linklist_chuck(chosen_undo);
    if (chosen_redo)
        linklist_chuck(chosen_redo);
    return result;
}

// The caller owns the list. It may be empty, and it is null only when it could not be made. Atoms
// that hold no object, or no command, are passed over.
extern "C" _linklist *undomanager_newstack_fromatoms(undomanager *x, long argc, atom *argv)
{
    _linklist *stack = linklist_new();
    if (!stack || !x)
        return stack;
    for (long i = 0; argv && i < argc; i++) {
        if (argv[i].type != A_OBJ)
            continue;
        if (undoable_command *c = undoable_command_new_fromdictionary(
                static_cast<object *>(argv[i].value.obj), x->m_owner))
            linklist_append(stack, c);
    }
    return stack;
}

extern "C" long undomanager_boundserial(atom_long serial)
{
    // Clamped while still an atom_long, because a long may be narrower: -7 gives 0, and a huge
    // value gives the maximum.
    return static_cast<long>(std::clamp<atom_long>(serial, 0, UNDOMANAGER_SERIAL_MAX));
}

extern "C" long undomanager_fromdictionary(undomanager *x, object *d)
{
    if (!x || !d)
        return -1;
    object *u = nullptr;
    // Without an "undo" dictionary the present stacks stay as they are.
    if (dictionary_getdictionary(reinterpret_cast<_dictionary *>(d), S("undo"), &u) != 0 || !u)
        return -1;
    auto *ud = reinterpret_cast<_dictionary *>(u);
    atom_long saved = 0;
    dictionary_getlong(ud, S("savedserialnumber"), &saved);
    x->m_baseserial = x->m_lastserial = undomanager_boundserial(saved);
    auto read_stack = [&](const char *key) {
        atom_long n = 0;
        atom *av = nullptr;
        // A missing stack reads as an empty one, since only non-empty stacks are written.
        if (dictionary_getatoms(ud, S(key), &n, &av) != 0)
            n = 0;
        return undomanager_newstack_fromatoms(x, static_cast<long>(n), av);
    };
    // Both stacks are built before the old ones are freed below.
    _linklist *undo = read_stack("undostack");
    _linklist *redo = read_stack("redostack");
    if (x->m_undo)
        object_free(x->m_undo);
    if (x->m_redo)
        object_free(x->m_redo);
    // The stacks are replaced by empty lists if reading gave none, as the other functions expect
    // lists here.
    x->m_undo = undo ? undo : linklist_new();
    x->m_redo = redo ? redo : linklist_new();
    // The sizes are not stored, so they are measured anew. The limit is not applied here but at
    // the next push.
    x->m_bytes = restack_bytes(x->m_undo) + restack_bytes(x->m_redo);
    // A later push must not reuse the number of a command read here.
    for (_linklist *stack : {x->m_undo, x->m_redo})
        for (undoable_command *c : items<undoable_command>(stack))
            if (c->c_serial > x->m_lastserial)
                x->m_lastserial = c->c_serial;
    // With a base of 2 and commands 3 to 6 read, the last serial is now 6 and the next push gets
    // 7.
    return 0;
}
