// The legacy shortcuts, the class finder lists, the assistance functions
// and the old patcher queries.
#include "kernel/legacy2.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/commonsyms.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using namespace kiv;

extern "C" {

// Old entry points, nearly all thin wrappers over newer kernel calls or over g_kiv_hooks. The
// class finder part keeps its own state, a sorted vector of categories that each hold a sorted
// vector of class names, guarded by one mutex and copied out before anything is posted or
// returned. The patcher queries compare class symbols or send messages. patcher_eachdo joins
// several pieces: it passes eachdo_visit to the windows' iterate method, and eachdo_visit asks the
// object it is given for subpatchers through object_subpatcher.
short g_kiv_noworrymove = 0;

// ---- outlets, clocks and times ----

void *outlet_atoms(void *out, short ac, atom *av)
{
    if (ac <= 0 || !av)
        return nullptr;
    if (ac == 1) {
        switch (av[0].type) {
        case A_LONG:
            return outlet_int(out, av[0].value.integer);
        case A_FLOAT:
            return outlet_float(out, av[0].value.real);
        case A_SYM:
            return outlet_anything(out, av[0].value.sym, 0, nullptr);
        default:
            return nullptr;
        }
    }
    // With two or more atoms the first one decides: foo 1 2 leaves as message foo with ac - 1 = 2
    // arguments from av + 1, while 1 2 3 leaves as a list of all three.
    switch (av[0].type) {
    case A_SYM:
        return outlet_anything(out, av[0].value.sym, static_cast<short>(ac - 1), av + 1);
    case A_LONG:
    case A_FLOAT:
        return outlet_list(out, syms().list, ac, av);
    default:
        return nullptr;
    }
}

void clock_xdelay(kiv_clock *c, int64_t time)
{
    clock_delay(c, time);
}

void clock_xset(kiv_clock *c, int64_t time)
{
    clock_set(c, time);
}

void clock_xunset(kiv_clock *c)
{
    clock_unset(c);
}

long getschedtime(void)
{
    // The conversion cuts toward zero, as old code expects.
    return static_cast<long>(clock_gettime_logical());
}

long gettime(void)
{
    return getschedtime();
}

long getexttime(void)
{
    return static_cast<long>(g_kiv_hooks.external_gettime());
}

double gettime_forobject(object *x)
{
    // Preset, so the answer is 0 if object_getftime stores nothing.
    double time = 0;
    object_getftime(x, &time);
    return time;
}

long clock_getextfmt(void)
{
    return 0;
}

long lockout_set(long)
{
    return 0;
}

short defvolume(void)
{
    return g_kiv_hooks.path_getdefault();
}

void wind_noworrymove(short flag)
{
    g_kiv_noworrymove = flag;
}

short kivversion(void)
{
    return g_kiv_hooks.kivversion();
}

// ---- objects ----

void *newinstance(symbol *classname, short ac, atom *av)
{
    // The maker is required on both paths, because object_new_typed is also not reached without
    // it.
    if (!classname || !g_kiv_qnewobj)
        return nullptr;
    // Built-in legacy classes are the maker's own messages; every other
    // class is found (or loaded) by name and its constructor called on the
    // maker, which records the new object the same way.
    if (maker_entry(classname, 1))
        return typedmess(g_kiv_qnewobj, classname, ac, av);
    return object_new_typed(syms().box, classname, ac, av);
}

} // extern "C"

// ---- class finder lists ----

namespace {

// A category is looked up by symbol pointer but placed by the text of its name.
struct Category {
    symbol *name;
    std::vector<symbol *> classes;
};

// Guards s_categories. It is not recursive, so it is held only while the lists are changed or
// copied.
std::mutex s_finder_mutex;
std::vector<Category> s_categories;

// A strict order that ignores letter case, so Foo and foo are neither before the other.
bool name_before(const symbol *a, const symbol *b)
{
    return strcasecmp(a->name, b->name) < 0;
}

// Inserted after names that compare equal, so that such names keep the
// order they were added in.
template <class T, class Key>
typename std::vector<T>::iterator sorted_place(std::vector<T> &v, symbol *name, Key key)
{
    // upper_bound finds the first element that sorts after name: b put into a, B, c lands at
    // position 2, behind B.
    return std::upper_bound(v.begin(), v.end(), name,
                            [&](symbol *n, const T &e) { return name_before(n, key(e)); });
}

void hand_out(const std::vector<symbol *> &names, long *count, symbol ***out)
{
    *count = 0;
    *out = nullptr;
    // The outputs are already 0 and null here, so an empty list needs no allocation.
    if (names.empty())
        return;
    auto *array = static_cast<symbol **>(
        sysmem_newptr(static_cast<long>(names.size() * sizeof(symbol *))));
    // A failed allocation looks to the caller like an empty list.
    if (!array)
        return;
    std::copy(names.begin(), names.end(), array);
    *count = static_cast<long>(names.size());
    *out = array;
}

} // namespace

extern "C" {

void finder_symaddclass(void *, symbol *category, symbol *classname)
{
    if (!category || !classname)
        return;
    std::lock_guard lock(s_finder_mutex);
    // Two distinct symbols that differ only in letter case give two neighbouring categories, since
    // this test compares pointers.
    auto it = std::find_if(s_categories.begin(), s_categories.end(),
                           [&](const Category &c) { return c.name == category; });
    // insert invalidates the old iterator, so it is replaced by the one for the new, still empty
    // category.
    if (it == s_categories.end())
        it = s_categories.insert(
            sorted_place(s_categories, category, [](const Category &c) { return c.name; }),
            Category{category, {}});
    auto &classes = it->classes;
    // There is no test for duplicates: a class added twice to a category is listed twice.
    classes.insert(sorted_place(classes, classname, [](symbol *s) { return s; }), classname);
}

void finder_getcategories(long *count, symbol ***names)
{
    if (!count || !names)
        return;
    std::vector<symbol *> list;
    {
        // The lock ends with this block, so hand_out allocates without holding it.
        std::lock_guard lock(s_finder_mutex);
        for (const Category &c : s_categories)
            list.push_back(c.name);
    }
    hand_out(list, count, names);
}

void finder_getclasses(symbol *category, long *count, symbol ***names)
{
    if (!count || !names)
        return;
    std::vector<symbol *> list;
    {
        std::lock_guard lock(s_finder_mutex);
        for (const Category &c : s_categories) {
            // A category that is unknown or null matches nothing and leaves the list empty, which
            // hand_out reports as 0 and null.
            if (c.name == category)
                list = c.classes;
        }
    }
    hand_out(list, count, names);
}

void finder_addclass(const char *, const char *) {}

void finder_test(void)
{
    // Posting works from a copy, so the mutex is free again if post should lead back into the
    // finder functions.
    std::vector<Category> copy;
    {
        std::lock_guard lock(s_finder_mutex);
        copy = s_categories;
    }
    for (const Category &c : copy) {
        post("cat: %s", c.name->name);
        for (symbol *s : c.classes)
            post(" %s", s->name);
    }
}

// ---- assistance ----

void stdinletinfo(void *, void *, long index, char *flag)
{
    // For index 0 the flag is left as the caller set it, not cleared.
    if (flag && index != 0)
        *flag = 1;
}

void assist_string(long id, long which, long index, short firstin, short firstout, char *dst, ...)
{
    if (!dst)
        return;
    char key[32];
    // The string resources are found by a symbol, so the number becomes decimal text first: 128
    // gives "128".
    std::snprintf(key, sizeof key, "%ld", id);
    char text[SYSRES_STRING_BUFSIZE];
    // With which 1, index 2 and firstin 10 this fetches string 12; any other value of which adds
    // firstout instead.
    sysres_getstring_n(gensym(key), index + (which == 1 ? firstin : firstout), text, sizeof text);
    va_list args;
    va_start(args, dst);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The fetched string is itself the format, so its conversions must match the number and types
    // of the values passed after dst.
    std::vsnprintf(dst, SYSRES_STRING_BUFSIZE, text, args);
#pragma GCC diagnostic pop
    va_end(args);
}

void helpstring(void *, const char *) {}

// ---- old patcher queries ----

void *vpatcher_new(short left, short top, short right, short bottom)
{
    symbol *po = gensym("#PO");
    if (po->thing) {
        void *x = po->thing;
        // Cleared so that the bound object is handed out once; the rectangle is ignored in that
        // case.
        po->thing = nullptr;
        return x;
    }
    // Corners become position and size: 10, 20, 110, 70 gives 10, 20, 100, 50. The subtraction is
    // done in int, so it cannot overflow a short.
    atom av[6];
    atom_setfloat(&av[0], static_cast<float>(left));
    atom_setfloat(&av[1], static_cast<float>(top));
    atom_setfloat(&av[2], static_cast<float>(right - left));
    atom_setfloat(&av[3], static_cast<float>(bottom - top));
    atom_setlong(&av[4], 1);
    atom_setlong(&av[5], 0);
    return object_new_typed(syms().nobox, common_symbols_gettable()->s_jpatcher, 6, av);
}

long ispatcher(void *x)
{
    return x && object_classname(x) == common_symbols_gettable()->s_jpatcher;
}

long isnewex(void *x)
{
    return x && object_classname(x) == syms().newobj;
}

long isbpatcher(void *x)
{
    return x && object_classname(x) == common_symbols_gettable()->s_bpatcher;
}

long newex_knows(void *box, symbol *selector)
{
    // This also turns away a null box.
    if (!isnewex(box))
        return 0;
    atom arg, rv;
    atom_setsym(&arg, selector);
    // Preset to 0, so a box that stores no answer counts as not understanding the selector.
    atom_setlong(&rv, 0);
    object_method_typed(box, common_symbols_gettable()->s_understands, 1, &arg, &rv);
    return atom_getlong(&rv) ? -1 : 0;
}

void *object_subpatcher(void *x, long *index, void *arg)
{
    if (!x || !index)
        return nullptr;
    messlist *m = object_mess(static_cast<object *>(x), common_symbols_gettable()->s_subpatcher);
    // Without a usable method *index stays as it was; it moves on only after a call was made.
    if (!m || m == mess_nonmethod || !m->fn)
        return nullptr;
    void *answer = nullptr;
    // The first argument code picks the way to call: A_GIMMEBACK takes atoms and answers through
    // rv, anything else is called directly as a C function. Only the direct call receives arg.
    if (m->codes[0] == A_GIMMEBACK) {
        atom a, rv;
        atom_setlong(&a, *index);
        atom_setobj(&rv, nullptr);
        object_method_typed(x, common_symbols_gettable()->s_subpatcher, 1, &a, &rv);
        answer = atom_getobj(&rv);
    } else {
        using subpatcher_fn = void *(*)(void *, long, void *);
        answer = fn_cast<subpatcher_fn>(m->fn)(x, *index, arg);
    }
    (*index)++;
    // The index has advanced even when the answer is null.
    return answer;
}

} // extern "C"

namespace {

using eachdo_fn = long (*)(void *, void *);

// One record serves the whole patcher_eachdo walk, so the traversals in all windows share the same
// visited table.
struct EachDo {
    eachdo_fn fn;
    void *arg;
    _hashtab *visited;
};

// Walks the subpatchers of one object handed out by the windows' "iterate"
// (owner, argument, window); 0 lets the walk go on to the next window.
long eachdo_visit(void *x, EachDo *rec, void *)
{
    const auto &k = syms();
    void *patcher = object_method(x, k.patcher);
    void *asked = x;
    long index = 0;
    // x is asked first, from index 0; the index keeps counting when a later round asks a different
    // object.
    while (void *sub = object_subpatcher(asked, &index, rec->arg)) {
        if (sub == x || sub == patcher) {
            // Inside a box or below a parent: visited from there. Both
            // answer through a result pointer, which must be passed: a
            // call without one writes through whatever the register held.
            object *box = nullptr, *parent = nullptr;
            object_method(sub, gensym("getvnewobj"), &box);
            object_method(sub, gensym("getparent"), &parent);
            if (box || parent)
                break;
        }
        long result = 0;
        object_method(sub, gensym("traverseunique"), rec->fn, rec->arg, rec->visited, &result);
        if (result)
            break;
        // An object that answered itself is asked again; otherwise its patcher is asked next, and
        // without a patcher the loop ends.
        asked = (sub == x) ? sub : patcher;
        if (!asked)
            break;
    }
    return 0;
}

} // namespace

extern "C" {

void patcher_eachdo(long (*fn)(void *patcher, void *arg), void *arg)
{
    const auto &k = syms();
    // Only looks the window class up; if it was not loaded yet there is nothing to walk.
    kivclass *windows = class_getifloaded(k.nobox, common_symbols_gettable()->s_jwind);
    if (!windows)
        return;
    method iterate = class_method(windows, common_symbols_gettable()->s_iterate);
    if (!iterate)
        return;
    // The record lives in this stack frame and its table is freed below, so iterate must be done
    // with both when it returns.
    EachDo rec{fn, arg, hashtab_new(0)};
    using iterate_fn = void *(*)(long (*)(void *, EachDo *, void *), EachDo *);
    fn_cast<iterate_fn>(iterate)(eachdo_visit, &rec);
    if (rec.visited)
        hashtab_chuck(rec.visited);
}

} // extern "C"
