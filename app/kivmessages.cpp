// The application object's message table and the handlers that decide
// something; the rows of other owners point at kivmessages_pending.cpp.
#include "app/kivmessages.h"

#include "app/appcommands.h"
#include "app/clippings.h"
#include "app/console.h"
#include "app/devicedoc.h"
#include "app/examples.h"
#include "app/interface.h"
#include "app/keycommands.h"
#include "app/kivfiles.h"
#include "app/kivfoldermenus.h"
#include "app/kivmessages_pending.h"
#include "project/xpcoll_open.h"
#include "app/kivobj.h"
#include "app/kivservices.h"
#include "app/legacy.h"
#include "app/menudispatch.h"
#include "app/quit.h"
#include "app/startup.h"
#include "app/sysqueries.h"
#include "app/windowmenu.h"
#include "browser/categories/objects_categoryowner.h"
#include "browser/db/kivdb.h"
#include "data/fontinfo.h"
#include "data/hashtab.h"
#include "data/kivstring.h"
#include "files/external.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/loadbang.h"
#include "files/locatefile.h"
#include "files/nametab.h"
#include "files/path.h"
#include "files/pathadd.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/recent.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "files/version.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/schedule.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "kernel/systime.h"
#include "kernel/utils.h"
#include "web/kivremote.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <string>
#include <vector>

extern "C" {
// The overdrive state in force, 0 or 1. kiv_overdrive writes it, after it has passed the old value
// and the new one to sched_preempt.
char g_kiv_preempt = 0;
// What "checkpreempt" answers; kiv_overdrive sets it together with g_kiv_preempt.
char g_kiv_wantpreempt = 0;
// How many overdrive locks are held. kiv_lockoverdrive counts up and kiv_unlockoverdrive counts
// down; 0 means unlocked.
char g_kiv_lockpreempt = 0;
// The overdrive state from before the outermost lock. It has meaning while g_kiv_lockpreempt is
// above 0 and is put back when the last lock goes.
char g_kiv_savepreempt = 0;
}

namespace {

using T = t_kivobject;

// The values are given by position, so a change to the order of the fields in kiv_appsettings must
// be made here as well. kiv_appsettings_get hands out this record's address, not a copy, so a
// caller's writes show in the "get" messages below.
kiv_appsettings s_settings = {1, 600, 400, 1.0, 0, 0, 0, 0, 0};

// "interval" takes 1 to 20 ms: the range the timer settings offer.
constexpr double kIntervalMin = 1.0;
constexpr double kIntervalMax = 20.0;
// "setdefaultpatcherwidth"/"...height" take only sizes above this.
constexpr long kPatcherSizeMin = 100;
// "externs" builds each line in a buffer of this size.
constexpr size_t kExternsLine = 2048;
// The lock depth is one byte; deeper locks than this are not counted.
constexpr char kLockMax = CHAR_MAX;

symbol *sym(const char *s)
{
    return gensym(s);
}

// Answers a "get" message: the value goes as "int" to whatever is bound to s. The "get" handlers
// pass s on unchecked because kiv_sendtobound drops a null or unbound symbol.
void send_int(symbol *s, long v)
{
    atom a;
    atom_setlong(&a, v);
    kiv_sendtobound(s, sym("int"), 1, &a);
}

void send_float(symbol *s, double v)
{
    atom a;
    atom_setfloat(&a, v);
    kiv_sendtobound(s, sym("float"), 1, &a);
}

// Null while nothing is bound to "kiv"; kiv_setoverdrive, which calls this, allows for that.
T *appobject()
{
    return static_cast<T *>(sym("kiv")->thing);
}

// ---------------------------------------------------------------- shared

void *noeffect(T *)
{
    // A selector whose row points here is still understood by the object, but its arguments are
    // ignored and nothing changes.
    return nullptr;
}

// ------------------------------------------------------- content index

void *db_reset(T *)
{
    (void)kivdb_reset();
    return nullptr;
}

void *userdb_reset(T *)
{
    kivdb_user_singleton_drop();
    return nullptr;
}

void *userdb_purge(T *)
{
    kivdb_user_singleton_purge();
    return nullptr;
}

// --------------------------------------------------- scheduler and timing

void *kiv_set(T *, double time)
{
    systimer_settime(time);
    return nullptr;
}

void *kiv_counter(T *)
{
    utils_report();
    return nullptr;
}

// Moves nothing, whatever its selector suggests: the date is turned into seconds and the number
// posted in hexadecimal.
void *kiv_goto(T *, long month, long day, long year)
{
    // The braces zero the fields that are not set below, so the result depends on the date alone.
    datetime d{};
    d.year = int32_t(year);
    d.month = int32_t(month);
    d.day = int32_t(day);
    post("%llx", static_cast<unsigned long long>(systime_datetoseconds(&d)));
    return nullptr;
}

void *kiv_reset(T *)
{
    utils_resetcount();
    return nullptr;
}

void *kiv_preempt(T *x, long flag)
{
    kiv_setoverdrive(x, flag);
    return nullptr;
}

void *kiv_lockmsg(T *, long flag)
{
    kiv_lockoverdrive(flag);
    return nullptr;
}

void *kiv_unlockmsg(T *, long flag)
{
    kiv_unlockoverdrive(flag);
    return nullptr;
}

// Answers g_kiv_wantpreempt, not the saved state: during a lock this is the value the lock put in
// force.
void *kiv_checkpreempt(T *, symbol *s)
{
    send_int(s, g_kiv_wantpreempt);
    return nullptr;
}

void *kiv_interval(T *, double v)
{
    // A value outside the range is dropped, not clamped: 25 leaves the interval as it was, while 1
    // and 20 are both taken. NaN fails both comparisons and is dropped as well.
    if (v >= kIntervalMin && v <= kIntervalMax) {
        systimer_setinterval(v);
        // Marked in the same step as the change, so a rejected value leaves the settings record as
        // it was.
        s_settings.optionsdirty = 1;
    }
    return nullptr;
}

void *kiv_sendinterval(T *, symbol *s)
{
    send_float(s, systimer_getinterval());
    return nullptr;
}

void *kiv_takedump(T *)
{
    sched_takedump();
    return nullptr;
}

void *kiv_seteventinterval(T *x, long v)
{
    // Through the attribute: the pump hears only of its changes.
    if (v > 0)
        object_attr_setlong(&x->ob, sym("eventinterval"), v);
    return nullptr;
}

void *kiv_geteventinterval(T *x, symbol *s)
{
    send_int(s, long(x->eventinterval));
    return nullptr;
}

void *kiv_setslop(T *, double v)
{
    // Slops below 1, negative ones included, are ignored and the old value stays.
    if (v >= 1.0)
        sched_setslop(nullptr, v);
    return nullptr;
}

void *kiv_getslop(T *, symbol *s)
{
    send_float(s, sched_slop());
    return nullptr;
}

void *kiv_setpollthrottle(T *, long v)
{
    if (v > 0)
        sched_setpollthrottle(v, nullptr);
    return nullptr;
}

void *kiv_getpollthrottle(T *, symbol *s)
{
    send_int(s, sched_pollthrottle());
    return nullptr;
}

void *kiv_setqueuethrottle(T *, long v)
{
    if (v > 0)
        sched_setqueuethrottle(v, nullptr);
    return nullptr;
}

void *kiv_getqueuethrottle(T *, symbol *s)
{
    // -1 asks for the current throttle through the setter. The "set" message passes on nothing but
    // positive values, so no message can reach this form by accident.
    send_int(s, sched_setqueuethrottle(-1, nullptr));
    return nullptr;
}

void *kiv_setsysqelemthrottle(T *, long v)
{
    // The hook is called with no null test, here and in the "get" message below, so it must be
    // installed before either message can arrive.
    if (v > 0)
        g_kiv_hooks.sysqelem_setthrottle(v);
    return nullptr;
}

void *kiv_getsysqelemthrottle(T *, symbol *s)
{
    // Reads through the setter with -1, as kiv_getqueuethrottle does.
    send_int(s, g_kiv_hooks.sysqelem_setthrottle(-1));
    return nullptr;
}

void *kiv_printthreads(T *)
{
    sched_printthreads();
    return nullptr;
}

void *kiv_printqueue(T *)
{
    sched_printqueue();
    return nullptr;
}

void *kiv_within_freeobject(T *)
{
    // The number travels in the pointer-sized return value of the method. A caller must convert it
    // back to an integer and must not follow it as an address.
    return reinterpret_cast<void *>(static_cast<intptr_t>(within_freeobject()));
}

// A purged call must never run; should one run, say so rather than read
// the string object as a format text.
void *purged_call(void *, symbol *, short, atom *)
{
    bug("testschedulepurge: a purged call ran");
    return nullptr;
}

// Tests that freeing an object also drops its scheduled calls. Each call is set at 1000000 or
// later and its receiver is freed straight away, so purged_call can run only if a pending call
// outlived its object.
void *kiv_testschedulepurge(T *)
{
    method fn = kiv::as_method(purged_call);
    if (_string *hello = string_new("hello")) {
        schedule_defer(hello, fn, 1000000, nullptr, 0, nullptr);
        object_free(hello);
    }
    // The second part keeps three calls pending at once. By time they stand as both, hello, again.
    // Freeing hello takes out the middle one, freeing again the last, and freeing both the one
    // that is left. Each string may be null when it could not be made, hence the separate tests.
    _string *both = string_new("hello again");
    _string *hello = string_new("hello");
    _string *again = string_new("again");
    if (both)
        schedule_defer(both, fn, 1000000, nullptr, 0, nullptr);
    if (hello)
        schedule_defer(hello, fn, 2000000, nullptr, 0, nullptr);
    if (again)
        schedule_defer(again, fn, 3000000, nullptr, 0, nullptr);
    if (hello)
        object_free(hello);
    if (again)
        object_free(again);
    if (both)
        object_free(both);
    return nullptr;
}

// ------------------------------------------- version, system, diagnostics

void *kiv_debug(T *x, long flag)
{
    kiv_debugmsg(x, flag);
    return nullptr;
}

void *kiv_size(T *)
{
    post("%lld symbols in memory", symtab_total());
    return nullptr;
}

void *kiv_getversion(T *, symbol *s)
{
    send_int(s, kivversion());
    return nullptr;
}

// Takes the address of a list's head, not the head itself, and prints nothing when that address is
// null.
void print_list(pathlink **head)
{
    if (head)
        path_printlist(*head);
}

void *kiv_paths(T *)
{
    post("-- startup paths:");
    path_printnamed("kiv-startup");
    post("-- search paths:");
    print_list(path_searchlist());
    post("-- help paths:");
    print_list(path_helplist());
    post("-- action paths:");
    print_list(path_actionlist());
    post("-- current default paths:");
    // This list is reached through a symbol's binding. While the symbol is unbound the pointer is
    // null and print_list skips it.
    print_list(static_cast<pathlink **>(sym("__pathlist_default__")->thing));
    return nullptr;
}

void *kiv_externs(T *)
{
    post("%s", str_tr("Installed external objects"));
    long count = 0;
    symbol **names = nullptr;
    if (class_namespace_getclassnames(sym("box"), &count, &names) != 0)
        return nullptr;
    for (long i = 0; i < count; i++) {
        kivclass *c = class_findbyname(sym("box"), names[i]);
        // The sign sorts the classes: 0, or a class that is not found, is left out of the listing;
        // a negative value is a folder's path id; a positive one stands for a collective and has
        // no folder to show.
        short path = c ? class_getpath(c) : 0;
        if (!path)
            continue;
        std::string line;
        if (path < 0) {
            char folder[KIV_PATH_BUFSIZE];
            // A folder that no longer gives a path name drops this one line, and the listing goes
            // on.
            if (path_topathname(path, "", folder) != 0)
                continue;
            // The separator is added only where it is missing, so "/ext" and "/ext/" both give
            // "/ext/name".
            line = folder;
            if (line.empty() || line.back() != '/')
                line += '/';
            line += names[i]->name;
        } else {
            line = std::string(names[i]->name) + " (" + str_tr("installed from a collective") + ")";
        }
        // Keeps the text to 2047 characters, which with the terminator fills the 2048 of
        // kExternsLine.
        if (line.size() >= kExternsLine)
            line.resize(kExternsLine - 1);
        // The line is passed as an argument, not as the format, so a percent sign in a folder name
        // is printed as it stands.
        post(" %s", line.c_str());
    }
    // The array is released here; the symbols in it are not, since symbols belong to the symbol
    // table.
    if (names)
        sysmem_freeptr(names);
    return nullptr;
}

void *kiv_setcontext(T *x, long n)
{
    utils_setcontext(x, n);
    return nullptr;
}

void *kiv_usecontext(T *, long flag)
{
    // A short would keep only the low bits: 65536 would switch it off.
    utils_usecontext(flag != 0 ? 1 : 0);
    return nullptr;
}

// "system" and "runtime": re-dispatch the rest to the application object.
void redispatch(T *x, long ac, atom *av)
{
    // av[0] was the condition the caller has tested, av[1] is the selector and the rest are its
    // arguments. "system linux foo 1 2" has four atoms, so "foo" is sent with the two atoms 1 and
    // 2. A second atom that is no symbol sends nothing.
    if (ac >= 2 && av[1].type == A_SYM)
        typedmess(&x->ob, av[1].value.sym, short(ac - 2), av + 2);
}

void *kiv_system(T *x, symbol *, long ac, atom *av)
{
    // A first atom naming another system makes the whole message a no-op, so one message file can
    // carry lines for several systems.
    if (ac >= 2 && av[0].type == A_SYM && av[0].value.sym == sym("linux"))
        redispatch(x, ac, av);
    return nullptr;
}

void *kiv_getsystem(T *, symbol *s)
{
    // The system's name is the selector itself, with no arguments, unlike the answers that go out
    // as "int" or "float". "getarch" answers in the same form.
    kiv_sendtobound(s, sym("linux"), 0, nullptr);
    return nullptr;
}

void *kiv_getarch(T *, symbol *s)
{
    kiv_sendtobound(s, sym(kiv_archname()), 0, nullptr);
    return nullptr;
}

void *kiv_runtime(T *x, symbol *, long ac, atom *av)
{
    // The condition must be a non-zero integer. A float or a symbol in first place does not count
    // as true, and the rest is then not sent.
    if (ac >= 2 && av[0].type == A_LONG && av[0].value.integer != 0)
        redispatch(x, ac, av);
    return nullptr;
}

void *kiv_getruntime(T *, symbol *s)
{
    send_int(s, 1);
    return nullptr;
}

void *kiv_printsymvalue(T *, symbol *s)
{
    if (s)
        post("%s value %lx (%ld)", s->name, reinterpret_cast<unsigned long>(s->thing),
             reinterpret_cast<long>(s->thing));
    return nullptr;
}

void *kiv_notypeinfo(T *, long flag)
{
    // Values other than 0 and 1 are ignored rather than read as "on".
    if (flag == 0 || flag == 1)
        s_settings.notypeinfo = flag;
    return nullptr;
}

void *kiv_printproperty(T *, symbol *classname, symbol *property)
{
    kivclass *c = classname ? class_findbyname(sym("box"), classname) : nullptr;
    // Both names may be null. An attribute is looked up only once class and property are known, so
    // a non-null attr also means that the names printed below can be read.
    object *attr = c && property ? class_attr_get(c, property) : nullptr;
    if (!attr)
        return nullptr;
    symbol *type = attr_gettype(reinterpret_cast<_attr *>(attr));
    post("property %s of %s is %s", property->name, classname->name, type ? type->name : "");
    return nullptr;
}

void *kiv_debugbreak(T *)
{
    if (kiv_debugger_attached())
        raise(SIGTRAP);
    return nullptr;
}

void *kiv_formats(T *)
{
    fileformat_printlist();
    return nullptr;
}

void *kiv_test2floats(T *, double a, double b)
{
    post("f1=%f, f2=%f", a, b);
    return nullptr;
}

void *kiv_test3floats(T *, double a, double b, double c)
{
    post("f1=%f, f2=%f, f3=%f", a, b, c);
    return nullptr;
}

void *kiv_test4floats(T *, double a, double b, double c, double d)
{
    post("f1=%f, f2=%f, f3=%f, f4=%f", a, b, c, d);
    return nullptr;
}

// Five floats take atoms: the kernel's typed calls pass at most four
// floats as arguments.
void *kiv_test5floats(T *, symbol *, long ac, atom *av)
{
    constexpr long kCount = 5;
    if (ac < kCount)
        return nullptr;
    double f[kCount];
    for (long i = 0; i < kCount; i++) {
        // The values are gathered before anything is posted, so one atom that is not a number
        // drops the whole message. Integers are accepted and converted.
        if (av[i].type != A_LONG && av[i].type != A_FLOAT)
            return nullptr;
        f[i] = atom_getfloat(&av[i]);
    }
    post("f1=%f, f2=%f, f3=%f, f4=%f, f5=%f", f[0], f[1], f[2], f[3], f[4]);
    return nullptr;
}

void *kiv_safemode(T *, long flag)
{
    g_kiv_safemode = char(flag);
    return nullptr;
}

// ---- membench

// The number of allocations per phase and the table records.
constexpr long kBenchCount = 10240;
// Block sizes per phase: (r modulo span) plus base. The small-block limit
// of the kernel's allocator is 32751 bytes; the large phases go to 1 MB
// and beyond 20 MB.
struct BenchPhase {
    // A format that takes the thread's name and the suffix, in that order.
    const char *announce;
    // The number of different sizes a phase can draw, in steps of one byte.
    long span;
    // The smallest size of the phase, in bytes.
    long base;
    // Chooses the report: average size in bytes when true, in megabytes when false.
    bool small;
};
// The sizes run from 0 to 32750, from 32752 to 65502, from 1048576 to 2097151 and from 20971521 to
// 22020096 bytes. The first phase stays within the small-block limit and the second begins just
// above it.
constexpr BenchPhase kBenchPhases[] = {
    {"entering getbytes iteration in %s thread%s\n", 32751, 0, true},
    {"entering 1. > getbytes iteration in %s thread%s\n", 32751, 32752, false},
    {"entering 2. > getbytes iteration in %s thread%s\n", 1048576, 1048576, false},
    {"entering 3. > getbytes iteration in %s thread%s\n", 1048576, 20971521, false},
};

// One timed allocation and release. The times are differences of systimer_gettime and are reported
// in milliseconds.
struct BenchRecord {
    long size;
    double alloc;
    double release;
};

// Holds the clock while a scheduler-side run is pending, else null. kiv_membench sets it and
// membench_tick takes it, possibly on another thread, hence the atomic. While it is set, a further
// "membench" makes no second clock.
std::atomic<kiv_clock *> s_benchclock{nullptr};

// Runs all phases on the calling thread without a break, so that thread does nothing else until
// the last report is out. The thread's name goes into each line to tell the two runs of
// kiv_membench apart.
void membench_run()
{
    const char *thread = systhread_ismainthread()    ? "main"
                         : systhread_istimerthread() ? "timer"
                                                     : "unknown";
    // The suffix marks a run made from the scheduler's poll on the main thread; without it that
    // run would look like the direct one.
    const char *suffix = systhread_ismainthread() && sched_isinpoll() ? " (isinpoll)" : "";
    auto *table = static_cast<BenchRecord *>(sysmem_newptrclear(sizeof(BenchRecord) * kBenchCount));
    if (!table)
        return;
    for (const BenchPhase &phase : kBenchPhases) {
        cpost(phase.announce, thread, suffix);
        double maxalloc = 0, maxrelease = 0, sumalloc = 0, sumrelease = 0, sumsize = 0;
        long maxallocsize = 0, maxreleasesize = 0;
        for (long i = 0; i < kBenchCount; i++) {
            long r = rerand();
            // The remainder of a negative number is negative and would give a negative size, so
            // the sign goes first: -7 becomes 7, and 7 modulo 32751 plus 0 asks for 7 bytes.
            if (r < 0)
                r = -r;
            long size = r % phase.span + phase.base;
            // Three readings give both times, t1 ending the allocation and starting the release.
            // The block is not written to, so the figures cover the two allocator calls and no
            // first use of the memory.
            double t0 = systimer_gettime();
            void *p = sysmem_newptr(size);
            double t1 = systimer_gettime();
            sysmem_freeptr(p);
            double t2 = systimer_gettime();
            table[i] = {size, t1 - t0, t2 - t1};
            sumalloc += t1 - t0;
            sumrelease += t2 - t1;
            sumsize += double(size);
            // The strict comparison keeps the first of several equal maxima, and the size stored
            // with it belongs to that same block.
            if (t1 - t0 > maxalloc) {
                maxalloc = t1 - t0;
                maxallocsize = size;
            }
            if (t2 - t1 > maxrelease) {
                maxrelease = t2 - t1;
                maxreleasesize = size;
            }
        }
        // Kept as a double for both reports: one cuts it to whole bytes, the other divides it by
        // 1048576, so 1572864 bytes show as 1.5000 MB.
        double avgsize = sumsize / kBenchCount;
        if (phase.small)
            cpost("in %s thread%s; %s; size < SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms "
                  "for %ld bytes; avg alloc time: %.3f ms (%lu bytes)\n \t\t  max delloc time: "
                  "%.3f ms for %ld bytes; avg dealloc time: %.3f ms\n",
                  thread, suffix, "SYSMEM_ONLY_MALLOC_POOL enabled", maxalloc, maxallocsize,
                  sumalloc / kBenchCount, static_cast<unsigned long>(avgsize), maxrelease,
                  maxreleasesize, sumrelease / kBenchCount);
        else
            cpost("in %s thread%s; %s; size > SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms "
                  "for %ld bytes; avg alloc time: %.3f ms (%.4f MB)\n \t\t  max delloc time: "
                  "%.3f ms for %ld bytes; avg dealloc time: %.3f ms\n",
                  thread, suffix, "SYSMEM_ONLY_MALLOC_POOL enabled", maxalloc, maxallocsize,
                  sumalloc / kBenchCount, avgsize / 1048576.0, maxrelease, maxreleasesize,
                  sumrelease / kBenchCount);
    }
    sysmem_freeptr(table);
}

// The clock is released from its own tick, after the run. exchange empties the slot and hands over
// the pointer in one step, so it is freed once and the next "membench" may make a new clock.
void membench_tick(void *)
{
    membench_run();
    if (kiv_clock *c = s_benchclock.exchange(nullptr))
        clock_free(c);
}

// Measures twice: once from a clock with no delay, on whichever thread runs the scheduler, and
// once directly below. With overdrive on, the two runs may overlap and compete for the allocator.
void *kiv_membench(T *x)
{
    rand_setseed(0);
    rerand();
    cpost(g_kiv_preempt ? "membench: overdrive is on\n" : "membench: overdrive is off\n");
    if (!s_benchclock.load()) {
        if (kiv_clock *c = clock_new(x, kiv::as_method(membench_tick))) {
            // Stored before the clock is set: the tick may come at once on another thread and must
            // find the pointer in order to free it.
            s_benchclock.store(c);
            clock_set(c, 0);
        }
    }
    membench_run();
    return nullptr;
}

void *kiv_sendattr(T *x, symbol *name, symbol *dest)
{
    // The receiver is tested before the value is fetched, so an unbound dest costs no allocation.
    if (!name || !dest || !dest->thing)
        return nullptr;
    long ac = 0;
    atom *av = nullptr;
    // The attribute's name doubles as the selector, so the receiver gets a message of that name
    // with the values as arguments. An empty value sends nothing.
    if (object_attr_getvalueof(&x->ob, name, &ac, &av) == 0 && ac > 0)
        kiv_sendtobound(dest, name, ac, av);
    // Released whether or not the call above succeeded, since an array may have been handed out
    // either way.
    if (av)
        sysmem_freeptr(av);
    return nullptr;
}

// ---------------------------------------------------------------- quitting

void *kiv_quitnowmsg(T *, symbol *, long, atom *)
{
    kiv_doquit();
    return nullptr;
}

void *kiv_quitmsg(T *, symbol *, long, atom *)
{
    kiv_quitlow();
    return nullptr;
}

void *kiv_cleanmsg(T *)
{
    wind_allclean();
    return nullptr;
}

// ------------------------------------------- menus, keys, windows, pointer

void *kiv_pupdate(T *, long x, long y)
{
    kiv_movepointer(x, y);
    return nullptr;
}

void *kiv_clearkivwindow(T *)
{
    jkivwindow_clearwindow();
    return nullptr;
}

void *kiv_movecursor(T *, long x, long y)
{
    // Packs the point into one number, x in the upper 16 bits and y in the lower: 100 and 200 give
    // 0x006400C8. Without the mask a y of -1 would set every upper bit and wipe out x.
    movecursor(((x & 0xffff) << 16) | (y & 0xffff));
    return nullptr;
}

void *kiv_setmirrortoconsole(T *, long on)
{
    jkivwindow_setmirror(on != 0);
    return nullptr;
}

void *kiv_getmirrortoconsole(T *, symbol *s)
{
    send_int(s, jkivwindow_getmirror());
    return nullptr;
}

void *kiv_testing_dialogsuppress(T *, long on)
{
    fileutils_setdialogsuppress(on);
    return nullptr;
}

// --------------------------------------------------- files, paths, documents

void *kiv_dumppathcache(T *x, symbol *s)
{
    path_dumppathcache(&x->ob, s, 0, nullptr);
    return nullptr;
}

void *kiv_pathtest(T *x, symbol *name, long)
{
    path_test(&x->ob, name);
    return nullptr;
}

void *kiv_sendapppath(T *x, symbol *s)
{
    path_sendapppath(&x->ob, s);
    return nullptr;
}

void *kiv_objectfile(T *, symbol *objectname, symbol *filename, symbol *helpname)
{
    nametab_add(objectname, filename, helpname);
    return nullptr;
}

void *kiv_setsearchpath(T *x, symbol *s, long ac, atom *av)
{
    // Two table rows share this handler. The selector is passed on in s, which is how
    // path_setsearchpath can tell "setsearchpath" from the non-recursive form.
    path_setsearchpath(&x->ob, s, ac, av);
    return nullptr;
}

void *kiv_sethelppath(T *x, symbol *name)
{
    path_sethelppath(&x->ob, name);
    return nullptr;
}

void *kiv_setactionpath(T *x, symbol *s)
{
    path_setactionpath(&x->ob, s, 0, nullptr);
    return nullptr;
}

void *kiv_definesniffer(T *x, symbol *s, long ac, atom *av)
{
    fileformat_definesniffer(&x->ob, s, ac, av);
    return nullptr;
}

void *kiv_oblist(T *, symbol *category, symbol *classname, symbol *)
{
    finder_symaddclass(nullptr, category, classname);
    return nullptr;
}

void *kiv_findertest(T *)
{
    finder_test();
    return nullptr;
}

void *kiv_useslowbutcompletesearching(T *, long on)
{
    locatefile_setslowbutcomplete(on != 0);
    return nullptr;
}

void *kiv_setdlgtofilepath(T *, long on)
{
    fileutils_setdlgtofilepath(on != 0);
    return nullptr;
}

void *kiv_getsetdlgtofilepath(T *, symbol *s)
{
    send_int(s, fileutils_getdlgtofilepath());
    return nullptr;
}

void *kiv_setdialogpath(T *, symbol *key, symbol *pathname)
{
    fileutils_setdialogpath(key, pathname);
    return nullptr;
}

void *kiv_getenablepathcache(T *, symbol *s)
{
    // The path cache cannot be switched off here ("enablepathcache" has no
    // effect), so it is always on.
    send_int(s, 1);
    return nullptr;
}

void *kiv_recentfile(T *, symbol *type, symbol *pathname, long)
{
    // Serves "recentfile" and "recentproject" alike. The handler does not see which one was sent,
    // so the type symbol alone separates files from projects; the trailing number is ignored.
    recent_recentfile(type, pathname);
    return nullptr;
}

void *kiv_disablecfmobjects(T *, long flag)
{
    external_setdisablecfm(flag);
    return nullptr;
}

void *kiv_addfiletosearchpath(T *, symbol *s)
{
    if (s && s->name[0])
        path_addfile(s->name);
    return nullptr;
}

void *kiv_removefilefromsearchpath(T *, symbol *s)
{
    if (s && s->name[0])
        path_removefile(s->name);
    return nullptr;
}

// ---------------------------------------------------------------- fonts

void *kiv_fontinfo(T *, long number, symbol *name)
{
    // Font numbers are shorts: a larger number would rename another font.
    if (number < SHRT_MIN || number > SHRT_MAX)
        return nullptr;
    // The test above makes this cast exact; 65537, for one, would otherwise arrive as font 1.
    fontinfo_add(nullptr, short(number), name);
    return nullptr;
}

void *kiv_fontinfomake(T *)
{
    fontinfo_makefile();
    return nullptr;
}

void *kiv_fontinfomakecode(T *)
{
    fontinfo_makecode();
    return nullptr;
}

void *kiv_fixwidthratio(T *, double ratio)
{
    s_settings.fixwidthratio = ratio;
    return nullptr;
}

void *kiv_getfixwidthratio(T *, symbol *s)
{
    send_float(s, s_settings.fixwidthratio);
    return nullptr;
}

void *kiv_getimportfontscale(T *, symbol *s)
{
    // A constant, because "importfontscale" has no effect and so there is no stored scale to
    // report.
    send_float(s, 1.0);
    return nullptr;
}

// ------------------------------------------- display and editing settings

void *kiv_enablerefresh(T *, long on)
{
    // Stored as 0 or 1, so after "enablerefresh -5" the "get" message answers 1, not -5.
    s_settings.enablerefresh = on != 0;
    return nullptr;
}

void *kiv_getenablerefresh(T *, symbol *s)
{
    send_int(s, s_settings.enablerefresh);
    return nullptr;
}

void *kiv_setdefaultpatcherwidth(T *, long v)
{
    // The limit itself is refused: 100 leaves the width as it was and 101 is the smallest that is
    // taken. The height follows the same rule.
    if (v > kPatcherSizeMin)
        s_settings.defaultpatcherwidth = v;
    return nullptr;
}

void *kiv_getdefaultpatcherwidth(T *, symbol *s)
{
    send_int(s, s_settings.defaultpatcherwidth);
    return nullptr;
}

void *kiv_setdefaultpatcherheight(T *, long v)
{
    if (v > kPatcherSizeMin)
        s_settings.defaultpatcherheight = v;
    return nullptr;
}

void *kiv_getdefaultpatcherheight(T *, symbol *s)
{
    send_int(s, s_settings.defaultpatcherheight);
    return nullptr;
}

void *kiv_autoboxedit(T *, long on)
{
    // Shared by "autoboxedit" and "autoboxedit_patching", which therefore set one and the same
    // flag. It is a global of its own and no part of s_settings.
    g_kiv_autoboxedit_patching = on != 0;
    return nullptr;
}

void *kiv_selecttextonclick_patching(T *, long on)
{
    g_kiv_selecttextonclick_patching = on != 0;
    return nullptr;
}

void *kiv_getautoboxedit(T *, symbol *s)
{
    send_int(s, g_kiv_autoboxedit_patching);
    return nullptr;
}

void *kiv_getselecttextonclick_patching(T *, symbol *s)
{
    send_int(s, g_kiv_selecttextonclick_patching);
    return nullptr;
}

// The drawing layer keeps the rendering settings; the stored copies answer
// what the application was last told.
void *kiv_debugrepaints(T *, long on)
{
    s_settings.debugrepaints = on != 0;
    jgraphics_setdebugrepaints(on != 0);
    return nullptr;
}

void *kiv_coalescerepaintrectangles(T *, long on)
{
    s_settings.coalescerepaintrectangles = on != 0;
    jgraphics_setcoalescerepaintrectangles(on != 0);
    return nullptr;
}

void *kiv_triggerrepaintsfrommainthread(T *, long on)
{
    s_settings.triggerrepaintsfrommainthread = on != 0;
    jgraphics_settriggerrepaintsfrommainthread(on != 0);
    return nullptr;
}

void *kiv_setscrollmultiplier(T *, double multiplier)
{
    jgraphics_setscrollmultiplier(multiplier);
    return nullptr;
}

void *kiv_loadbangsuspend(T *, symbol *, long, atom *, atom *rv)
{
    loadbang_suspend();
    // A caller that wants no answer may pass null. Any other gets an explicit 0 instead of
    // whatever its atom held before.
    if (rv)
        atom_setlong(rv, 0);
    return nullptr;
}

void *kiv_loadbangresume(T *, symbol *, long, atom *, atom *rv)
{
    loadbang_resume();
    if (rv)
        atom_setlong(rv, 0);
    return nullptr;
}

void *kiv_settranslation(T *, symbol *name)
{
    translation_set(name);
    return nullptr;
}

// ------------------------------------------------------------------ MIDI

void *kiv_midi(T *, symbol *, long ac, atom *av)
{
    // Looked up for each message, so a manager bound later is found and an unbound one makes the
    // message do nothing. "midi foo 1 2" reaches it as "foo" with the atoms 1 and 2.
    object *manager = static_cast<object *>(sym("#SM")->thing);
    if (manager && ac > 0 && av[0].type == A_SYM)
        typedmess(manager, av[0].value.sym, short(ac - 1), av + 1);
    return nullptr;
}

// ---------------------------------------------------- browser, docs, web

void *kiv_getpattr_separator(T *)
{
    // Static, so the pointer stays valid after the return. The cast serves the return type only: a
    // caller must neither write to the text nor free it.
    static const char separator[] = "::";
    return const_cast<char *>(separator);
}

// ------------------------------------------------------------- the table

constexpr short N = KIV_MSG_UNDOCUMENTED;
// Registered in the first pass under the sticky mark, like N; add_row then sets the method's own
// copy of the mark to 0.
constexpr short Y = KIV_MSG_DOCUMENTED;
// Registered in the second pass of kiv_addmessages, when the mark is no longer in force.
constexpr short U = KIV_MSG_UNMARKED;

// Gives handlers of different signatures one pointer type for the table. The conversion drops the
// parameter types, so the compiler cannot check a row's argument codes against its handler;
// compare them by hand when either changes.
template <typename F>
constexpr method m(F f)
{
    return kiv::as_method(f);
}

// Argument codes left out become 0, which ends the list: the row for "goto" holds three A_LONG
// codes followed by zeros, matching the three long parameters of kiv_goto.
#define ROW(sel, fn, doc, ...)                                                                     \
    {                                                                                              \
        sel, m(fn), {__VA_ARGS__}, doc                                                             \
    }

// A handler on a G row takes selector, count and atoms, as kiv_system does. A GB row adds an atom
// for the answer, as in kiv_loadbangsuspend. D rows are for direct calls with C arguments, such as
// the two object pointers of kiv_listextras.
constexpr short L = A_LONG, F = A_FLOAT, S = A_SYM, DL = A_DEFLONG, DS = A_DEFSYM, G = A_GIMME,
                GB = A_GIMMEBACK, D = A_CANT;

// Rows are registered from top to bottom within each pass. The pass is chosen by the row's mark
// and not by its place, so moving a row to another group changes nothing but the order. Several
// selectors may share one handler.
const kiv_message_row s_rows[] = {
    // Scheduler, timing and overdrive
    ROW("set", kiv_set, N, F),
    ROW("counter", kiv_counter, N),
    ROW("goto", kiv_goto, N, L, L, L),
    ROW("reset", kiv_reset, N),
    ROW("preempt", kiv_preempt, Y, L),
    ROW("lockoverdrive", kiv_lockmsg, N, D),
    ROW("unlockoverdrive", kiv_unlockmsg, N, D),
    ROW("checkpreempt", kiv_checkpreempt, Y, S),
    ROW("interval", kiv_interval, Y, F),
    ROW("sendinterval", kiv_sendinterval, Y, S),
    ROW("takedump", kiv_takedump, N),
    ROW("seteventinterval", kiv_seteventinterval, Y, L),
    ROW("geteventinterval", kiv_geteventinterval, Y, S),
    ROW("setslop", kiv_setslop, Y, F),
    ROW("getslop", kiv_getslop, Y, S),
    ROW("setpollthrottle", kiv_setpollthrottle, Y, L),
    ROW("getpollthrottle", kiv_getpollthrottle, Y, S),
    ROW("setqueuethrottle", kiv_setqueuethrottle, Y, L),
    ROW("getqueuethrottle", kiv_getqueuethrottle, Y, S),
    ROW("setsysqelemthrottle", kiv_setsysqelemthrottle, Y, L),
    ROW("getsysqelemthrottle", kiv_getsysqelemthrottle, Y, S),
    ROW("printthreads", kiv_printthreads, N),
    ROW("printqueue", kiv_printqueue, N),
    ROW("within_freeobject", kiv_within_freeobject, N, D),
    ROW("stopscheduler", kiv_stopscheduler, N, G),
    ROW("resume", kiv_resume, N, G),
    ROW("stop", noeffect, N, DL),
    ROW("write", noeffect, N, L),
    ROW("start", noeffect, N),
    ROW("granularity", noeffect, N, L),
    // Version, system and diagnostics
    ROW("debug", kiv_debug, Y, DL),
    ROW("size", kiv_size, Y),
    ROW("getversion", kiv_getversion, Y, S),
    ROW("paths", kiv_paths, Y),
    ROW("externs", kiv_externs, Y),
    ROW("setcontext", kiv_setcontext, N, L),
    ROW("usecontext", kiv_usecontext, N, L),
    ROW("system", kiv_system, Y, G),
    ROW("getsystem", kiv_getsystem, Y, S),
    ROW("getarch", kiv_getarch, Y, S),
    ROW("runtime", kiv_runtime, Y, G),
    ROW("getruntime", kiv_getruntime, Y, S),
    ROW("printsymvalue", kiv_printsymvalue, N, S),
    ROW("notypeinfo", kiv_notypeinfo, Y, L),
    ROW("printproperty", kiv_printproperty, N, S, S),
    ROW("crash", noeffect, N),
    ROW("debugbreak", kiv_debugbreak, N),
    ROW("formats", kiv_formats, N),
    ROW("test2floats", kiv_test2floats, N, F, F),
    ROW("test3floats", kiv_test3floats, N, F, F, F),
    ROW("test4floats", kiv_test4floats, N, F, F, F, F),
    ROW("test5floats", kiv_test5floats, N, G),
    ROW("debugipc", kiv_debugipc, N, L),
    ROW("safemode", kiv_safemode, N, L),
    ROW("checkpatcherversion", kiv_checkpatcherversion, N, D),
    ROW("mempagetest", noeffect, N),
    ROW("membench", kiv_membench, N),
    ROW("sendattr", kiv_sendattr, N, S, S),
    ROW("v2", noeffect, N),
    ROW("kiv", noeffect, N, G),
    ROW("vrt", noeffect, N, G),
    ROW("dsp", noeffect, N, G),
    ROW("int", noeffect, N, L),
    ROW("enabledspstatus", noeffect, N),
    ROW("mempagealign", noeffect, N, DL),
    // Quitting
    ROW("quitnow", kiv_quitnowmsg, N, G),
    ROW("quit", kiv_quitmsg, Y, G),
    ROW("clean", kiv_cleanmsg, Y),
    ROW("relaunchkiv", kiv_relaunchkiv, N),
    // Menus, keys, windows and the pointer
    ROW("pupdate", kiv_pupdate, Y, L, L),
    ROW("hidemenubar", kiv_hidemenubar, Y),
    ROW("showmenubar", kiv_showmenubar, Y),
    ROW("kivinwmenu", kiv_kivinwmenu, Y, L),
    ROW("boxcolor", kiv_boxcolor, N, L, L, L, L, L),
    ROW("getboxcolor", kiv_getboxcolor, N, L, S),
    ROW("clearkivwindow", kiv_clearkivwindow, N),
    ROW("hidecursor", kiv_hidecursor, Y),
    ROW("showcursor", kiv_showcursor, Y),
    ROW("movecursor", kiv_movecursor, N, DL, DL),
    ROW("shortcut", kiv_shortcut, N, G),
    ROW("setmirrortoconsole", kiv_setmirrortoconsole, N, L),
    ROW("getmirrortoconsole", kiv_getmirrortoconsole, N, S),
    ROW("updateclippings", kiv_updateclippings, N),
    ROW("hidesubs", kiv_hidesubs, N, G),
    ROW("kivwindow", kiv_kivwindow, N, G),
    ROW("magnifier", kiv_magnifier, N, G),
    ROW("showcolors", kiv_showcolors, N, G),
    ROW("window", kiv_window, N, GB),
    ROW("subwindow", kiv_subwindow, N, GB),
    ROW("closeall", kiv_closeall, N, G),
    ROW("cascade", kiv_cascade, N, G),
    ROW("tilehorizontally", kiv_tilehorizontally, N, G),
    ROW("tilevertically", kiv_tilevertically, N, G),
    ROW("minimizeall", kiv_minimizeall, N, G),
    ROW("restoreall", kiv_restoreall, N, G),
    ROW("bringalltofront", kiv_bringalltofront, N, G),
    ROW("listrecent", kiv_listrecent, N, D),
    ROW("listrecentprojects", kiv_listrecentprojects, N, D),
    ROW("listtemplates", kiv_listtemplates, N, D),
    ROW("listcolors", kiv_listcolors, N, D),
    ROW("listfonts", kiv_listfonts, N, D),
    ROW("listeditors", kiv_listeditors, N, D),
    ROW("listwindows", kiv_listwindows, N, D),
    ROW("listextras", kiv_listextras, N, D),
    ROW("listexamples", kiv_listexamples, N, D),
    ROW("listclippings_box", kiv_listclippings_box, N, D),
    ROW("listclippings_dsp.zub", kiv_listclippings_dsp_zub, N, D),
    ROW("listclippings_vrt.zub", kiv_listclippings_vrt_zub, N, D),
    ROW("dbupdated", kiv_dbupdated, N, D),
    ROW("updatecommand", kiv_updatecommand, N, D),
    ROW("updatemenu", kiv_updatemenu, N, D),
    ROW("refreshmenu", kiv_refreshmenu, N, D),
    ROW("snaptogrid", kiv_snaptogrid, N, L),
    ROW("showclue", kiv_showclue, N, G),
    ROW("definecommand", kiv_definecommand, N, G),
    ROW("lookupcommand", kiv_lookupcommand, N, GB),
    ROW("definecommandinstructions", kiv_definecommandinstructions, N, G),
    ROW("lookupcommandinstructions", kiv_lookupcommandinstructions, N, GB),
    ROW("testdialog", kiv_testdialog, N, S, S),
    ROW("setscrollmultiplier", kiv_setscrollmultiplier, N, F),
    ROW("editmenustatus", kiv_editmenustatus, N),
    ROW("modifiers", noeffect, N, L),
    ROW("setkivwindowsize", noeffect, N, L, L, L, L),
    ROW("setfinderwindowsize", noeffect, N, L, L, L, L),
    ROW("setcollwindowsize", noeffect, N, L, L, L, L),
    ROW("setfloatkivwindow", noeffect, N, L),
    ROW("getfloatkivwindow", noeffect, N, S),
    ROW("setdefaultscrollbarwidth", noeffect, N, L),
    ROW("showstylemap", noeffect, N, L),
    // Files, paths and documents
    ROW("dumppathcache", kiv_dumppathcache, Y),
    ROW("pathtest", kiv_pathtest, N, DS, DL),
    ROW("sendapppath", kiv_sendapppath, Y, S),
    ROW("objectfile", kiv_objectfile, Y, S, S, DS),
    ROW("fileformat", kiv_fileformat, Y, G),
    ROW("setsearchpath", kiv_setsearchpath, N, G),
    ROW("setsearchpath_nonrecursive", kiv_setsearchpath, N, G),
    ROW("sethelppath", kiv_sethelppath, N, DS),
    ROW("setactionpath", kiv_setactionpath, N, DS),
    ROW("definesniffer", kiv_definesniffer, N, G),
    ROW("oblist", kiv_oblist, N, S, S, DS),
    ROW("findertest", kiv_findertest, N),
    ROW("openfile", kiv_openfile, Y, S, S, DL),
    ROW("openfilefront", kiv_openfilefront, N, S, S, DL),
    ROW("openhelp", kiv_openhelp, N, S),
    ROW("tinge", kiv_tinge, N, G),
    ROW("showtinge", kiv_showtinge, N, G),
    ROW("notify", kiv_notify, N, D),
    ROW("exportimage", kiv_exportimage, N, G),
    ROW("closefile", kiv_closefile, Y, S),
    ROW("useslowbutcompletesearching", kiv_useslowbutcompletesearching, N, L),
    ROW("setdlgtofilepath", kiv_setdlgtofilepath, N, L),
    ROW("getsetdlgtofilepath", kiv_getsetdlgtofilepath, N, S),
    ROW("setdialogpath", kiv_setdialogpath, N, S, S),
    ROW("getenablepathcache", kiv_getenablepathcache, Y, S),
    ROW("recentfile", kiv_recentfile, N, S, S, DL),
    ROW("recentproject", kiv_recentfile, N, S, S, DL),
    ROW("dumpxpcolls", kiv_dumpxpcolls, N, L),
    ROW("disablecfmobjects", kiv_disablecfmobjects, N, L),
    ROW("newpatcher", kiv_newpatcher, N, G),
    ROW("newjpatcher", kiv_newjpatcher, N, G),
    ROW("newproj", kiv_newproj, N, G),
    ROW("newtable", kiv_newtable, N, G),
    ROW("newtimeline", kiv_newtimeline, N, G),
    ROW("template", kiv_template, N, G),
    ROW("templatebyname", kiv_templatebyname, N, G),
    ROW("runtime_newtext", kiv_runtime_newtext, N, G),
    ROW("newtext", kiv_newtext, N, G),
    ROW("newfromclipboard", kiv_newfromclipboard, N, G),
    ROW("open", kiv_open, N, G),
    ROW("openastext", kiv_openastext, N, G),
    ROW("jopen", kiv_jopen, N, G),
    ROW("openrecent", kiv_openrecent, N, G),
    ROW("recentbyname", kiv_recentbyname, N, G),
    ROW("sendrecentlist", kiv_sendrecentlist, N, S),
    ROW("openrecentproject", kiv_openrecentproject, N, G),
    ROW("recentprojectbyname", kiv_recentprojectbyname, N, G),
    ROW("sendrecentprojectlist", kiv_sendrecentprojectlist, N, S),
    ROW("openlesson", kiv_openlesson, N, G),
    ROW("extra", kiv_extra, N, GB),
    ROW("extrabyname", kiv_extrabyname, N, G),
    ROW("example", kiv_example, N, GB),
    ROW("examplebyname", kiv_examplebyname, N, G),
    ROW("reportnonfactoryexternals", kiv_reportnonfactoryexternals, N),
    ROW("exportobjects", kiv_exportobjects, N, DS),
    ROW("definekind", kiv_definekind, N, G),
    ROW("dumpkinds", kiv_dumpkinds, N),
    ROW("reveal_resources", kiv_reveal_resources, N, G),
    ROW("makeqkvd", kiv_makeqkvd, N, G),
    ROW("openqkvd", kiv_openqkvd, N, G),
    ROW("buildcollective", noeffect, Y, S, DS),
    ROW("lowprioritycollectives", noeffect, N, L),
    ROW("sortpatcherdictonsave", noeffect, N, L),
    ROW("enablepathcache", noeffect, Y, L),
    ROW("updatepath", noeffect, N, S),
    ROW("userprefcfminstall", noeffect, N, L),
    // Fonts
    ROW("fontmap", kiv_fontmap, N, S, S),
    ROW("genericfontmap", kiv_genericfontmap, N, S, S),
    ROW("savefontmap", kiv_savefontmap, N, S, S),
    ROW("genericsavefontmap", kiv_genericsavefontmap, N, S, S),
    ROW("fontinfo", kiv_fontinfo, N, L, S),
    ROW("fontinfomake", kiv_fontinfomake, N, S),
    ROW("fontinfomakecode", kiv_fontinfomakecode, N, S),
    ROW("fixwidthratio", kiv_fixwidthratio, Y, F),
    ROW("getfixwidthratio", kiv_getfixwidthratio, Y, S),
    ROW("importfontscale", noeffect, N, F),
    ROW("getimportfontscale", kiv_getimportfontscale, N, S),
    ROW("favoritefont", kiv_favoritefont, N, S),
    // Display and editing settings
    ROW("refresh", kiv_refresh, Y),
    ROW("setoption", kiv_setoption, N, G),
    ROW("refreshrate", kiv_refreshrate, Y, F),
    ROW("getrefreshrate", kiv_getrefreshrate, Y, S),
    ROW("enablerefresh", kiv_enablerefresh, Y, L),
    ROW("getenablerefresh", kiv_getenablerefresh, Y, S),
    ROW("setdefaultpatcherwidth", kiv_setdefaultpatcherwidth, Y, L),
    ROW("getdefaultpatcherwidth", kiv_getdefaultpatcherwidth, Y, S),
    ROW("setdefaultpatcherheight", kiv_setdefaultpatcherheight, Y, L),
    ROW("getdefaultpatcherheight", kiv_getdefaultpatcherheight, Y, S),
    ROW("newobj_border", kiv_newobj_border, N, G),
    ROW("autoboxedit", kiv_autoboxedit, N, L),
    ROW("autoboxedit_patching", kiv_autoboxedit, N, L),
    ROW("selecttextonclick_patching", kiv_selecttextonclick_patching, N, L),
    ROW("getautoboxedit", kiv_getautoboxedit, N, S),
    ROW("getautoboxedit_patching", kiv_getautoboxedit, N, S),
    ROW("getselecttextonclick_patching", kiv_getselecttextonclick_patching, N, S),
    ROW("debugrepaints", kiv_debugrepaints, N, L),
    ROW("coalescerepaintrectangles", kiv_coalescerepaintrectangles, N, L),
    ROW("triggerrepaintsfrommainthread", kiv_triggerrepaintsfrommainthread, N, L),
    ROW("optionsdirty", kiv_optionsdirty, N),
    ROW("loadbangsuspend", kiv_loadbangsuspend, N, GB),
    ROW("loadbangresume", kiv_loadbangresume, N, GB),
    ROW("settranslation", kiv_settranslation, N, DS),
    ROW("setencrypt", noeffect, N, S, DS),
    ROW("portenforce", noeffect, N, L),
    // MIDI
    ROW("midilist", kiv_midilist, N),
    ROW("midi", kiv_midi, Y, G),
    ROW("midisetup", kiv_midisetup, N, G),
    // Debugger
    ROW("editor", kiv_editor, N, G),
    ROW("traceenable", kiv_traceenable, N, G),
    ROW("tracedisable", kiv_tracedisable, N, G),
    ROW("tracestep", kiv_tracestep, N, G),
    ROW("tracecontinue", kiv_tracecontinue, N, G),
    ROW("traceabort", kiv_traceabort, N, G),
    ROW("tracepause", kiv_tracepause, N, G),
    ROW("traceautostep", kiv_traceautostep, N, L),
    ROW("debugpanel", kiv_debugpanel, N, G),
    ROW("showdebugger", noeffect, N, G),
    ROW("showmatrixprobe", noeffect, N, G),
    ROW("showwiretaps", kiv_showwiretaps, N, G),
    ROW("removeallwiretaps", kiv_removeallwiretaps, N, G),
    ROW("showwatchpoints", noeffect, N, G),
    // Browser, documentation, web and palette
    ROW("launchbrowser", kiv_launchbrowser, Y, G),
    ROW("htmlref", kiv_htmlref, Y, G),
    ROW("launch_browser", kiv_launch_browser, N, G),
    ROW("html_ref", kiv_html_ref, N, G),
    ROW("showtour", kiv_showtour, N, S),
    ROW("startuptour", kiv_startuptour, N, G),
    ROW("forcestartuptour", kiv_forcestartuptour, N, G),
    ROW("about", kiv_about, N, G),
    ROW("install", kiv_install, N, G),
    ROW("preferences", kiv_preferences, N, G),
    ROW("filepreferences", kiv_filepreferences, N, G),
    ROW("defaults", kiv_defaults, N, G),
    ROW("listskinfiles", noeffect, N, D),
    ROW("setpbs", kiv_setpbs, N, S),
    ROW("getpbs", kiv_getpbs, N, D),
    ROW("jargon", kiv_jargon, N, G),
    ROW("definejargon", kiv_definejargon, N, G),
    ROW("killjargon", kiv_killjargon, N),
    ROW("showdoc", kiv_showdoc, N, G),
    ROW("opendoc", kiv_opendoc, N, G),
    ROW("openweb", kiv_openweb, N, G),
    ROW("showunibrowser", kiv_showunibrowser, N, G),
    ROW("openunibrowser", kiv_openunibrowser, N, G),
    ROW("reference", kiv_reference, N, G),
    ROW("docintro", kiv_docintro, N, G),
    ROW("docnew", kiv_docnew, N, G),
    ROW("doctesting", kiv_doctesting, N, G),
    ROW("docquil", kiv_docquil, N, G),
    ROW("shortcuts", kiv_shortcuts, N, G),
    ROW("keycommands", kiv_keycommands, N, G),
    ROW("kivindex", kiv_kivindex, N, G),
    ROW("vepindex", kiv_vepindex, N, G),
    ROW("vrtindex", kiv_vrtindex, N, G),
    ROW("supportpage", kiv_supportpage, N, G),
    ROW("communitypage", kiv_communitypage, N, G),
    ROW("showwelcomescreen", kiv_showwelcomescreen, N, G),
    ROW("checkforupdates", kiv_checkforupdates, N, G),
    ROW("getpattr_separator", kiv_getpattr_separator, N, D),
    ROW("addobjecttocategory", kiv_addobjecttocategory, N, S, S),
    ROW("setbadgeforcategory", kiv_setbadgeforcategory, N, S, S),
    ROW("newfilebrowser", noeffect, N, G),
    ROW("packagebrowser", noeffect, N, G),
    ROW("refgen", noeffect, N, G),
    ROW("ref_generate", noeffect, N, G),
    ROW("openrefbar", noeffect, N, S),
    // Remote objects and signed text
    ROW("dictionarytosignedtext", kiv_dictionarytosignedtext, N, D),
    ROW("signedtexttodictionary", kiv_signedtexttodictionary, N, D),
    ROW("startkivserver", kiv_startkivserver, N, G),
    ROW("stopkivserver", kiv_stopkivserver, N),
    ROW("handleremotesend", kiv_handleremotesend, N, G),
    // The content index facade
    ROW("db.reset", db_reset, N),
    ROW("userdb.reset", userdb_reset, N),
    ROW("userdb.purge", userdb_purge, N),
    // Database calls, retired
    ROW("db.enable", noeffect, N, L),
    ROW("db.filter", noeffect, N, G),
    ROW("db.flushorphans", noeffect, N, G),
    ROW("db.object_addinternal", noeffect, N, G),
    ROW("db.addvirtual", noeffect, N, G),
    ROW("db.object_typed", noeffect, N, G),
    ROW("db.addobjectmetadata", noeffect, N, G),
    ROW("db.addmetadata", noeffect, N, G),
    ROW("db.updatemetadata", noeffect, N, G),
    ROW("db.exportmetadata", noeffect, N, G),
    ROW("db.importmetadata", noeffect, N, G),
    ROW("db.log", noeffect, N, G),
    ROW("db.dump", noeffect, N, G),
    ROW("db.search", noeffect, N, G),
    // Added after the sticky attribute is cleared
    ROW("testschedulepurge", kiv_testschedulepurge, U),
    ROW("dspstatus", kiv_dspstatus, U, G),
    ROW("sendtonamed", kiv_sendtonamed, U, G),
    ROW("copysupportinfotoclipboard", kiv_copysupportinfotoclipboard, U),
    ROW("testing_dialogsuppress", kiv_testing_dialogsuppress, U, DL),
    ROW("setcolor", kiv_setcolor, U, G),
    ROW("addfiletosearchpath", kiv_addfiletosearchpath, U, S),
    ROW("removefilefromsearchpath", kiv_removefilefromsearchpath, U, S),
    ROW("kivpat_to_kivsnip", kiv_kivpat_to_kivsnip, U, G),
    ROW("installvideoengine", kiv_installvideoengine, U, G),
};

#undef ROW

void add_row(kivclass *c, const kiv_message_row &r)
{
    const short *a = r.args;
    // All six slots are passed, used or not, and the argument list is read up to the first 0. The
    // last 0 closes the list for a row that fills every slot.
    class_addmethod(c, r.fn, r.selector, a[0], a[1], a[2], a[3], a[4], a[5], 0);
    if (r.documented == KIV_MSG_DOCUMENTED) {
        // The method carries its own copy of the sticky attribute. The
        // class's method cache is built only when it is registered.
        void *mo = nullptr;
        // When the class has no method table, or the selector is not in it, mo stays null and the
        // method keeps the mark it was registered with.
        if (void *methods = class_extra_lookup(c, sym("methods")))
            hashtab_lookup(static_cast<_hashtab *>(methods), sym(r.selector), &mo);
        if (mo)
            object_attr_setlong(static_cast<object *>(mo), sym("undocumented"), 0);
    }
}

// The tracer's process id is the "TracerPid:" line of the process status.
long tracer_pid()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The search is anchored at position 0, so it tests what the line starts with.
        // "TracerPid:" is ten characters long and strtol skips the white space after it: a line
        // ending in 4321 answers 4321.
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    // A status file that cannot be read, or has no such line, counts as "no tracer".
    return 0;
}

} // namespace

extern "C" {

// The table is static: the caller gets a view of it and must not free it. count may be null when
// the size is not wanted.
const kiv_message_row *kiv_messages(long *count)
{
    if (count)
        *count = long(std::size(s_rows));
    return s_rows;
}

// Two passes around one sticky attribute. Methods added while it is in force are marked
// undocumented, and that includes those the caller adds in between, which runs inside the same
// window. Clearing it must wait until between has returned and must come before the second pass.
void kiv_addmessages(kivclass *c, void (*between)(void))
{
    if (!c)
        return;
    symbol *sticky = sym("sticky_method");
    symbol *undocumented = sym("undocumented");
    atom one;
    atom_setlong(&one, 1);
    // If the attribute cannot be made, the rows are still added, just without the mark.
    if (object *attr = attribute_new_atoms("undocumented", sym("long"), 0, 1, &one))
        class_sticky(c, sticky, undocumented, attr);
    for (const kiv_message_row &r : s_rows) {
        if (r.documented != KIV_MSG_UNMARKED)
            add_row(c, r);
    }
    if (between)
        between();
    class_sticky_clear(c, sticky, undocumented);
    for (const kiv_message_row &r : s_rows) {
        if (r.documented == KIV_MSG_UNMARKED)
            add_row(c, r);
    }
}

void kiv_sendtobound(symbol *s, symbol *selector, long ac, atom *av)
{
    // One guard for all answers: a null symbol, one with no text, an unbound one or a null
    // selector sends nothing and reports nothing.
    if (!s || !s->name[0] || !s->thing || !selector)
        return;
    typedmess(static_cast<object *>(s->thing), selector, short(ac), av);
}

long kiv_setoverdrive(T *x, long flag)
{
    // The lock functions pass null because they have no object at hand.
    if (!x)
        x = appobject();
    char value = flag ? 1 : 0;
    // The "overdrive" attribute is tried first. When there is no application object, or the
    // attribute call answers an error, kiv_overdrive is called directly, so the state can be set
    // while nothing is bound to "kiv".
    if (!x || object_attr_setchar(&x->ob, sym("overdrive"), value) != 0)
        kiv_overdrive(value);
    return 0;
}

void kiv_overdrive(long flag)
{
    char value = flag ? 1 : 0;
    // Must come before the assignment below, since it takes the old state and the new one.
    sched_preempt(g_kiv_preempt, value);
    g_kiv_preempt = value;
    g_kiv_wantpreempt = value;
    // The timer thread reads the byte as it runs (sched_overdrive).
    if (g_kiv_hooks.overdrive)
        std::atomic_ref<unsigned char>(*g_kiv_hooks.overdrive)
            .store(static_cast<unsigned char>(value), std::memory_order_relaxed);
    // Comes last, when the globals and the scheduler's byte already hold the new state.
    kiv_overdrive_updatemenu();
}

void kiv_lockoverdrive(long flag)
{
    // Saved by the outermost lock alone. An inner lock would otherwise save a state that an outer
    // one had forced, and the last unlock would put back the wrong value.
    if (g_kiv_lockpreempt == 0)
        g_kiv_savepreempt = g_kiv_preempt;
    // An inner lock that asks for off does not undo an "on" in force. From off: lock 1 saves 0 and
    // turns it on, lock 0 leaves it on and raises the depth to 2, and two unlocks bring back 0.
    if (!(g_kiv_lockpreempt > 0 && !flag && g_kiv_preempt))
        kiv_setoverdrive(nullptr, flag);
    if (g_kiv_lockpreempt < kLockMax)
        g_kiv_lockpreempt++;
}

void kiv_unlockoverdrive(long)
{
    // Fault fix: a nested unlock used to flip overdrive, which turned it
    // on while a lock that asked for off was still held.
    if (g_kiv_lockpreempt == 0)
        return;
    // Inner unlocks only count down; the state changes with the last one, which restores what the
    // first lock saved.
    if (--g_kiv_lockpreempt == 0)
        kiv_setoverdrive(nullptr, g_kiv_savepreempt);
}

kiv_appsettings *kiv_appsettings_get(void)
{
    return &s_settings;
}

// Reads the process status anew on each call, so a debugger attached or detached while the program
// runs is noticed.
long kiv_debugger_attached(void)
{
    return tracer_pid() != 0 ? 1 : 0;
}

void kiv_debugmsg(T *, long flag)
{
    // Without a debugger SIGTRAP would end the process.
    if (kiv_debugger_attached())
        raise(SIGTRAP);
    // Reached after the trap, so a debugger stops the program while the old flag still stands.
    // Turning debugging off traps in the same way as turning it on.
    g_kiv_debug = flag ? 1 : 0;
    post(flag ? "turning on debugging" : "turning off debugging");
}

} // extern "C"
