// The console: the posting ring, the drain that makes rows, the rows and
// the console object's row commands.
//
// Locking: the ring mutex guards the ring's indices and entries and the
// pending line's object (which a purge may clear from any thread); it is
// held only to move one entry in or out, never while allocating, posting,
// or touching clocks and queue elements, so that a post from the timer
// thread never waits for the main thread's work. The pre-console list has
// a mutex of its own, held only to link or take entries. The life lock
// keeps the console alive while a posting thread uses it: shutdown takes it
// exclusively before freeing.
//
// A posting object may be freed on any thread while the drain holds it in
// an entry it has taken out of the ring. The drain handles each entry, from
// taking it out to attaching its row, inside the global timer critical
// region, and the purge that freeobject runs first takes the same region:
// the purge then sees the object either still queued or already attached
// (the row hears "free"), never in between. The region comes before the
// life lock and the ring mutex, as it does for a post from the timer
// thread.
#include "app/console.h"
#include "app/console_internal.h"
#include "app/objectreveal.h"

#include "app/quit.h"
#include "data/atomicfile.h"
#include "data/dictionary.h"
#include "data/kivstring.h"
#include "files/fileutils.h"
#include "files/path.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "files/pathname.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/sched.h"
#include "kernel/smallutils.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace {

struct Entry {
    object *obj;
    symbol *name;
    char *text;
    long kind;
    long flags;
};

// Posts made before the console exists, in posting order.
struct PrePost {
    PrePost *next;
    object *obj;
    long kind;
    long flags;
    char *text;
};

// The console's C++ state, owned by the console object.
struct State {
    std::mutex ring_mutex;
    Entry ring[KIV_CONSOLE_RINGSIZE];
    long read = 0;
    long write = 0;
    long count = 0;
    bool overflow = false;
    // The overflow flag as posters may read it without the mutex: while the
    // ring is dropping, posts leave before copying their text or taking
    // the mutex, so a flood of them neither contends with the drain for
    // the mutex nor churns the allocator. Written under the mutex.
    std::atomic<bool> dropping{false};

    // Line buffer and pending identity (main thread; pending_obj under the
    // ring mutex because a purge may clear it).
    std::string line;
    object *pending_obj = nullptr;
    long pending_kind = 0;
    symbol *pending_name = nullptr;
    postrow *current = nullptr;

    // Rate limit.
    std::atomic<double> drain_time{0.0};
    std::atomic<bool> armed{false};
    kiv_clock *clock = nullptr;
    kiv_qelem *qelem = nullptr;
    kiv_sysqelem *sysqelem = nullptr;

    // The model.
    std::vector<postrow *> all;
    std::vector<postrow *> pending;
    std::vector<postrow *> shown;
    std::unordered_set<const postrow *> selected;
    bool onlyerrors = false;
    std::string lastcopied;

    // "kivwindow.kivpref" as read when the console was made: the column
    // widths a data view saves. Written back at shutdown while held.
    object *prefs = nullptr;
};

} // namespace

struct jkivwindow {
    object ob;
    State *st;
};

namespace {

enum class Life { NotYet, Live, Gone };

kivclass *s_rowclass = nullptr;
kivclass *s_consoleclass = nullptr;
std::shared_mutex s_lifelock;
std::atomic<Life> s_life{Life::NotYet};
jkivwindow *s_console = nullptr;  // guarded by s_lifelock

std::mutex s_premutex;
PrePost *s_prehead = nullptr;
PrePost **s_pretail = &s_prehead;

std::atomic<long> s_mirror{0};
std::atomic<long> s_drains{0};
symbol *s_fontname = nullptr;
double s_fontsize = 12.0;
bool s_shutdown_done = false;
kiv::console::Listener s_listener;
kiv::console::WindowHooks s_windowhooks;

// Symbols made at class set-up so that posting threads never make them.
symbol *s_empty, *s_postname, *s_jpatcher, *s_patcher, *s_free, *s_box;

const char *const kTruncated =
    "Too many lines (more than %ld) were posted to the Kiv Console at once; output truncated.";

// The global timer critical region, for one scope.
struct GlobalRegion {
    GlobalRegion() { critical_enter(nullptr); }
    ~GlobalRegion() { critical_exit(nullptr); }
    GlobalRegion(const GlobalRegion &) = delete;
    GlobalRegion &operator=(const GlobalRegion &) = delete;
};

char *copy_text(const char *text)
{
    size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n')
        n--;
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (p) {
        std::memcpy(p, text, n);
        p[n] = '\0';
    }
    return p;
}

void write_stderr(const char *text)
{
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Marks obj for a console purge when freed; answers obj, or null when it
// cannot be marked (no extension data): an entry must never keep an object
// whose free it would not hear of.
object *purge_marked(object *obj)
{
    if (!obj || !kiv::object_header_alive(obj))
        return nullptr;
    if (object_obex_needsconsolepurge_get(obj))
        return obj;
    return object_obex_needsconsolepurge_set(obj, 1) == 0 ? obj : nullptr;
}

// Starts a drain now or arms the clock for the rest of the interval.
void schedule_drain(jkivwindow *x)
{
    State *st = x->st;
    if (g_kiv_trace) {
        sysqelem_set(st->sysqelem);
        return;
    }
    double now = systimer_gettime();
    double due = st->drain_time.load();
    if (now >= due) {
        st->drain_time.store(now + KIV_CONSOLE_DRAININTERVAL);
        qelem_set(st->qelem);
    } else if (!st->armed.exchange(true)) {
        clock_fdelay(st->clock, due - now);
    }
}

void notify_added()
{
    if (s_listener.rowsAdded)
        s_listener.rowsAdded();
}

void notify_changed()
{
    if (s_listener.rowsChanged)
        s_listener.rowsChanged();
}

State *state_of(jkivwindow *x)
{
    if (!x)
        x = jkivwindow_get();
    return x ? x->st : nullptr;
}

// The one selected row when it still has its object: what "reveal" and
// "dialog" act on.
postrow *revealable(const State *st)
{
    if (!st || st->selected.size() != 1)
        return nullptr;
    for (postrow *r : st->shown)
        if (st->selected.count(r))
            return r->obj ? r : nullptr;
    return nullptr;
}

// Ends the pending line: the buffer extends the current row or becomes a
// new row with the pending identity.
void end_pending(jkivwindow *x, bool keep_current)
{
    State *st = x->st;
    if (!st->line.empty()) {
        object *obj;
        {
            std::lock_guard<std::mutex> lock(st->ring_mutex);
            obj = st->pending_obj;
        }
        if (st->current) {
            kivviewer_appendtorow(x, st->current, st->line.c_str());
            if (!keep_current)
                st->current = nullptr;
        } else {
            postrow *row = kivviewer_addrow(x, obj, st->pending_name, st->line.c_str(),
                                            st->pending_kind);
            st->current = keep_current ? row : nullptr;
        }
        st->line.clear();
    } else if (!keep_current) {
        st->current = nullptr;
    }
}

void process_entry(jkivwindow *x, object *obj, symbol *name, long kind, long flags,
                   const char *text)
{
    State *st = x->st;
    bool other;
    {
        std::lock_guard<std::mutex> lock(st->ring_mutex);
        other = st->pending_obj != obj;
    }
    if ((flags & KIV_POSTFLAG_ENDPENDING) || ((flags & KIV_POSTFLAG_ENDOTHER) && other)) {
        end_pending(x, false);
        std::lock_guard<std::mutex> lock(st->ring_mutex);
        st->pending_obj = nullptr;
        st->pending_kind = 0;
        st->pending_name = s_empty;
    }
    if (flags & KIV_POSTFLAG_APPEND) {
        if (*text) {
            if (!st->line.empty())
                st->line += ' ';
            st->line += text;
            if (st->line.size() > KIV_CONSOLE_LINEBUF)
                st->line.resize(KIV_CONSOLE_LINEBUF);
        }
        std::lock_guard<std::mutex> lock(st->ring_mutex);
        st->pending_obj = obj;
        st->pending_kind = kind;
        st->pending_name = name;
    }
    if ((flags & KIV_POSTFLAG_ENDLINE) && !st->line.empty())
        end_pending(x, true);
}

void free_row_list(std::vector<postrow *> &rows)
{
    std::vector<postrow *> doomed;
    doomed.swap(rows);
    for (postrow *r : doomed)
        freeobject(r);
}

void rebuild_shown(State *st)
{
    st->shown.clear();
    st->selected.clear();
    for (postrow *r : st->all)
        if (!(st->onlyerrors && r->kind == 0))
            st->shown.push_back(r);
}

// --- postrow class ---

void *postrow_alloc()
{
    return object_alloc(s_rowclass);
}

void postrow_free(postrow *x)
{
    if (x->obj)
        object_detach_byptr(reinterpret_cast<object *>(x), x->obj);
    x->obj = nullptr;
    jkivwindow *c = jkivwindow_get();
    if (c && c->st->current == x)
        c->st->current = nullptr;
    std::free(x->text);
    x->text = nullptr;
}

long postrow_notify(postrow *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg == s_free && sender == x->obj)
        x->obj = nullptr;
    return 0;
}

// --- console class ---

void *console_menucommand(jkivwindow *x, symbol *s, long, atom *)
{
    jkivwindow_command(x, s);
    return nullptr;
}

void console_free(jkivwindow *x)
{
    State *st = x->st;
    if (!st)
        return;
    if (st->clock)
        clock_free(st->clock);
    if (st->qelem)
        qelem_free(st->qelem);
    if (st->sysqelem)
        freeobject(st->sysqelem);
    object *obj;
    symbol *name;
    long kind, flags;
    char *text;
    // Left-over entries are dropped without their truncation report.
    st->overflow = false;
    while (jkivwindow_dequeue(x, &obj, &name, &kind, &flags, &text) == 0)
        std::free(text);
    st->current = nullptr;
    st->pending.clear();
    st->shown.clear();
    st->selected.clear();
    free_row_list(st->all);
    if (st->prefs)
        object_free(st->prefs);
    delete st;
    x->st = nullptr;
}

// Where the console window opens until it has been placed, and the least
// width and height it is given.
double s_savedrect[4] = {730, 100, 575, 480};
constexpr double kLeastSide = 100;

// A getter's room for n atoms: the caller's when it gave some, else new.
bool answer_room(long *ac, atom **av, long n)
{
    if (!ac || !av)
        return false;
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(n * long(sizeof(atom))));
        if (!*av)
            return false;
    }
    *ac = n;
    return true;
}

kiv_err rect_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 4))
        return -1;
    double rect[4];
    if (!s_windowhooks.getrect || !s_windowhooks.getrect(rect))
        kiv::console::savedRect(rect);
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, rect[i]);
    return 0;
}

kiv_err rect_set(object *, object *, long ac, atom *av)
{
    if (ac < 4 || !av)
        return 0;
    double rect[4];
    for (int i = 0; i < 4; i++)
        rect[i] = atom_getfloat(av + i);
    kiv::console::setSavedRect(rect);
    return 0;
}

void shutdown_task(void *)
{
    jkivwindow_shutdown();
}

kiv_err fontname_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setsym(*av, s_fontname ? s_fontname : gensym("Arial"));
    return 0;
}

kiv_err fontname_set(object *, object *, long ac, atom *av)
{
    if (ac >= 1 && av && av[0].type == A_SYM)
        jkivwindow_setfont(jkivwindow_get(), atom_getsym(av), 0);
    return 0;
}

// Declared a long, answered as a float: the size may carry a fraction.
kiv_err fontsize_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setfloat(*av, s_fontsize);
    return 0;
}

kiv_err fontsize_set(object *, object *, long ac, atom *av)
{
    if (ac >= 1 && av && (av[0].type == A_LONG || av[0].type == A_FLOAT))
        jkivwindow_setfont(jkivwindow_get(), nullptr, atom_getfloat(av));
    return 0;
}

// The console writes plain text.
constexpr filetype kTextType = 0x54455854; // 'TEXT'
constexpr const char *kTextSuffix = ".txt";
// Column widths of the console's data view between runs.
constexpr const char *kPrefsFile = "kivwindow.kivpref";

void console_gettypelist(jkivwindow *, long *count, filetype **types)
{
    if (!count || !types)
        return;
    *types = static_cast<filetype *>(sysmem_newptr(long(sizeof(filetype))));
    *count = *types ? 1 : 0;
    if (*types)
        (*types)[0] = kTextType;
}

void console_getdefext(jkivwindow *, char *ext)
{
    if (ext)
        std::strcpy(ext, kTextSuffix);
}

void console_getdeftype(jkivwindow *, filetype *type)
{
    if (type)
        *type = kTextType;
}

// What the console's window object asks of its owner: the component it
// shows, the title, whether it is shown, and that it is not listed in the
// Window menu (the menu has a command of its own for the console).
void console_getcomponent(jkivwindow *, void **component)
{
    if (component)
        *component = s_windowhooks.component ? s_windowhooks.component() : nullptr;
}

// The window object's close flow ends here: the window is hidden, never
// freed (the console outlives every close).
void console_close(jkivwindow *)
{
    if (s_windowhooks.close)
        s_windowhooks.close();
}

kiv_err title_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setsym(*av, gensym("Kiv Console"));
    return 0;
}

kiv_err visible_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setlong(*av, s_windowhooks.shown && s_windowhooks.shown() ? 1 : 0);
    return 0;
}

kiv_err listwindow_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setlong(*av, 0);
    return 0;
}

// The font panel's choice, as the application object keeps it.
void console_fontinfochanged(jkivwindow *x)
{
    object *kiv = static_cast<object *>(gensym("kiv")->thing);
    if (!kiv)
        return;
    jkivwindow_setfont(x, object_attr_getsym(kiv, gensym("fontpanelfontname")),
                       object_attr_getfloat(kiv, gensym("fontpanelfontsize")));
}

// "save" or "saveas" to the console's window object; -1 without one. A
// call from another thread is handed to the main thread (the console is
// looked up again there: it may have been shut down meanwhile).
void save_deferred(void *, symbol *message, short, atom *);

long save_through_window(jkivwindow *x, symbol *message)
{
    if (!systhread_ismainthread()) {
        defer_low(nullptr, kiv::as_method(save_deferred), message, 0, nullptr);
        return 0;
    }
    if (!x || !s_windowhooks.window)
        return -1;
    object *window = s_windowhooks.window();
    if (!window)
        return -1;
    return long(reinterpret_cast<intptr_t>(object_method(window, message)));
}

void save_deferred(void *, symbol *message, short, atom *)
{
    save_through_window(jkivwindow_get(), message);
}

// The console is looked up again when the font arrives: it may have been
// shut down meanwhile.
void setfont_deferred(void *, symbol *name, short ac, atom *av)
{
    if (ac >= 2 && av)
        jkivwindow_setfont(atom_getlong(av + 1) ? jkivwindow_get() : nullptr, name,
                           atom_getfloat(av));
}

// The "kivatstartup" preference.
long startupwindow_flag()
{
    return g_kiv_kivatstartup ? 1 : 0;
}

void clear_deferred(void *, symbol *, short, atom *)
{
    State *st = state_of(nullptr);
    if (!st)
        return;
    st->current = nullptr;
    kivviewer_flushrows(nullptr, 1);
    st->shown.clear();
    st->selected.clear();
    st->pending.clear();
    free_row_list(st->all);
    notify_changed();
}

} // namespace

namespace kiv::console {

bool display_available()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

void setListener(const Listener &listener) { s_listener = listener; }

void font(symbol **name, double *size)
{
    if (name)
        *name = s_fontname ? s_fontname : gensym("Arial");
    if (size)
        *size = s_fontsize;
}

const std::vector<postrow *> &shownRows()
{
    static const std::vector<postrow *> none;
    State *st = state_of(nullptr);
    return st ? st->shown : none;
}

const std::vector<postrow *> &allRows()
{
    static const std::vector<postrow *> none;
    State *st = state_of(nullptr);
    return st ? st->all : none;
}

bool isSelected(const postrow *row)
{
    State *st = state_of(nullptr);
    return st && st->selected.count(row);
}

void setSelection(const std::vector<postrow *> &rows)
{
    State *st = state_of(nullptr);
    if (!st)
        return;
    st->selected.clear();
    for (postrow *r : rows)
        st->selected.insert(r);
}

bool onlyErrors()
{
    State *st = state_of(nullptr);
    return st && st->onlyerrors;
}

std::string rowLine(const postrow *row)
{
    std::string name = row->objname ? row->objname->name : "";
    if (name.empty())
        return row->text;
    return name + ": " + row->text;
}

const std::string &lastCopied()
{
    static const std::string none;
    State *st = state_of(nullptr);
    return st ? st->lastcopied : none;
}

long drainCount() { return s_drains.load(); }

bool clockArmed()
{
    State *st = state_of(nullptr);
    return st && st->armed.load();
}

void forgetShutdown()
{
    std::unique_lock<std::shared_mutex> lock(s_lifelock);
    if (s_life.load() == Life::Gone && !s_console) {
        s_life.store(Life::NotYet);
        s_shutdown_done = false;
        lock.unlock();
        quittask_install(kiv::as_method(shutdown_task), nullptr);
    }
}

void setWindowHooks(const WindowHooks &hooks) { s_windowhooks = hooks; }

void savedRect(double *rect)
{
    std::copy(std::begin(s_savedrect), std::end(s_savedrect), rect);
}

void setSavedRect(const double *rect)
{
    // A preferences file edited by hand may hold any number: the window is
    // placed in whole pixels, where one beyond this made the arithmetic
    // overflow. Not a number counts as the least.
    constexpr double kFarthest = 1 << 20;
    const auto bound = [](double v, double least, double most) {
        return v >= least ? std::min(v, most) : least;
    };
    s_savedrect[0] = bound(rect[0], -kFarthest, kFarthest);
    s_savedrect[1] = bound(rect[1], -kFarthest, kFarthest);
    s_savedrect[2] = bound(rect[2], kLeastSide, kFarthest);
    s_savedrect[3] = bound(rect[3], kLeastSide, kFarthest);
}

} // namespace kiv::console

extern "C" {

void jkivwindow_initclass(void)
{
    if (s_rowclass)
        return;
    s_empty = gensym("");
    s_postname = gensym("postname");
    s_jpatcher = gensym("jpatcher");
    s_patcher = gensym("patcher");
    s_free = gensym("free");
    s_box = gensym("box");
    s_fontname = gensym("Arial");
    s_fontsize = 12.0;

    kivclass *rc = class_new("postrow", kiv::as_method(postrow_alloc),
                             kiv::as_method(postrow_free), long(sizeof(postrow)), nullptr, 0);
    class_addmethod(rc, kiv::as_method(postrow_notify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), rc);

    kivclass *cc = class_new("jkivwindow", nullptr, kiv::as_method(console_free),
                             long(sizeof(jkivwindow)), nullptr, 0);
    class_addmethod(cc, kiv::as_method(jkivwindow_updatecommand), "updatecommand", A_CANT, 0);
    class_addmethod(cc, kiv::as_method(jkivwindow_saveto), "saveto", A_CANT, 0);
    // The owner of its window object: menu commands aimed at the window's
    // owner reach it.
    class_addmethod(cc, kiv::as_method(console_getcomponent), "getcomponent", A_CANT, 0);
    class_addmethod(cc, kiv::as_method(console_close), "close", A_CANT, 0);
    constexpr long kReadOnly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(cc, attribute_new("title", gensym("symbol"), kReadOnly,
                                    kiv::as_method(title_get), nullptr));
    class_addattr(cc, attribute_new("visible", gensym("char"), kReadOnly,
                                    kiv::as_method(visible_get), nullptr));
    class_addattr(cc, attribute_new("listwindow", gensym("char"), kReadOnly,
                                    kiv::as_method(listwindow_get), nullptr));
    // Every command updatecommand answers for: a menu enables it, then sends
    // it by name.
    for (const char *s : {"cut", "copy", "selectall", "clr", "windsave", "windsaveas", "reveal",
                          "dialog", "sortbytime", "showonlyerrors", "kivclearall"})
        class_addmethod(cc, kiv::as_method(console_menucommand), s, A_GIMME, 0);
    class_addmethod(cc, kiv::as_method(console_gettypelist), "gettypelist", A_CANT, 0);
    class_addmethod(cc, kiv::as_method(console_getdefext), "getdefext", A_CANT, 0);
    class_addmethod(cc, kiv::as_method(console_getdeftype), "getdeftype", A_CANT, 0);
    class_addmethod(cc, kiv::as_method(console_fontinfochanged), "fontinfochanged", 0);
    class_register(gensym("nobox"), cc);
    s_rowclass = rc;
    s_consoleclass = cc;
}

jkivwindow *jkivwindow_get(void)
{
    return s_life.load() == Life::Live ? s_console : nullptr;
}

jkivwindow *jkivwindow_getinstance(void)
{
    if (s_life.load() == Life::Gone)
        return nullptr;
    if (s_console)
        return s_console;
    jkivwindow_initclass();
    auto *x = reinterpret_cast<jkivwindow *>(object_alloc(s_consoleclass));
    if (!x)
        return nullptr;
    x->st = new State;
    State *st = x->st;
    st->pending_name = s_empty;
    // Absent is fine: the console starts without saved widths.
    if (preferences_readdictionary(kPrefsFile, &st->prefs) != 0)
        st->prefs = nullptr;
    st->qelem = qelem_new(x, kiv::as_method(jkivwindow_qfn));
    st->sysqelem = sysqelem_new(x, kiv::as_method(jkivwindow_qfn), nullptr, nullptr);
    // A clock of the global scheduler, not owned by the console: the
    // console frees it itself.
    st->clock = clock_new_withscheduler(nullptr, kiv::as_method(jkivwindow_tick), nullptr);
    if (st->clock)
        st->clock->arg = x;
    {
        std::unique_lock<std::shared_mutex> lock(s_lifelock);
        s_console = x;
    }
    // Posts keep arriving in the list while its entries move: take it in
    // slices until it is found empty, and only then let posts reach the
    // ring, so that the order holds.
    for (;;) {
        // A slice's objects are out of the purge's reach between the list
        // and the ring, as a drain's entry is (see the top of file).
        GlobalRegion region;
        PrePost *head;
        {
            std::lock_guard<std::mutex> lock(s_premutex);
            head = s_prehead;
            s_prehead = nullptr;
            s_pretail = &s_prehead;
            if (!head) {
                s_life.store(Life::Live);
                break;
            }
        }
        while (head) {
            PrePost *next = head->next;
            jkivwindow_enqueue(x, head->obj, postrow_refname(head->obj), head->kind,
                               head->flags, head->text);
            std::free(head->text);
            delete head;
            head = next;
        }
    }
    qelem_set(st->qelem);
    return x;
}

void jkivwindow_show(void)
{
    if (!jkivwindow_getinstance())
        return;
    if (s_windowhooks.show && s_windowhooks.show())
        g_kiv_kivatstartup = 1;
}

void jkivwindow_showatstart(void)
{
    if (g_kiv_kivatstartup) {
        jkivwindow_show();
        return;
    }
    // Without a menu bar a start with no window leaves nothing to bring the
    // console back: it is shown, and the user's setting stays as it was.
    if (!jkivwindow_getinstance() || !s_windowhooks.anyshown || s_windowhooks.anyshown())
        return;
    if (s_windowhooks.show)
        s_windowhooks.show();
}

void jkivwindow_clearwindow(void)
{
    defer_low(nullptr, kiv::as_method(clear_deferred), nullptr, 0, nullptr);
}

void jkivwindow_shutdown(void)
{
    if (s_shutdown_done)
        return;
    s_shutdown_done = true;
    if (s_windowhooks.destroy)
        s_windowhooks.destroy();
    s_listener = {};
    jkivwindow *x;
    {
        std::unique_lock<std::shared_mutex> lock(s_lifelock);
        s_life.store(Life::Gone);
        x = s_console;
        s_console = nullptr;
    }
    if (x && x->st && x->st->prefs)
        preferences_writedictionary(x->st->prefs, kPrefsFile);
    if (x) {
        // The console is freed as Gone, so a post from its rows' frees (or
        // anything else now) reaches standard error, never the console.
        jkivwindow *keep = x;
        object_free(keep);
    }
    prepost_empty();
}

long console_post_init(void)
{
    post_init();
    jkivwindow_initclass();
    console_install_sink();
    g_kiv_hooks.startupwindow_flag = startupwindow_flag;
    g_kiv_hooks.jkivwindow_show = jkivwindow_show;
    objectreveal_init();
    // A rectangle restored from the file reaches the setter here, before
    // the window is made.
    preferences_define("kivwindow_rect", "atom", "Kiv Window Location", "rect", "Windows", 0,
                       kiv::as_method(rect_get), kiv::as_method(rect_set),
                       PREFERENCES_FLAG_INVISIBLE);
    preferences_define("kivwindow_fontname", "symbol", "Kiv Window Font Name", "font", "Windows",
                       0, kiv::as_method(fontname_get), kiv::as_method(fontname_set),
                       PREFERENCES_FLAG_INVISIBLE);
    preferences_define("kivwindow_fontsize", "long", "Kiv Window Font Size", nullptr, "Windows", 0,
                       kiv::as_method(fontsize_get), kiv::as_method(fontsize_set),
                       PREFERENCES_FLAG_INVISIBLE);
    kiv::console::installWindow();
    jkivwindow_getinstance();
    quittask_install(kiv::as_method(shutdown_task), nullptr);
    return 0;
}

void console_install_sink(void)
{
    s_mirror.store(kiv::console::display_available() ? 0 : 1);
    g_kiv_hooks.object_poststring = object_poststring_console;
    g_kiv_hooks.object_consolepurge = object_consolepurge_console;
    g_kiv_hooks.console_mirror = jkivwindow_getmirror;
}

void object_poststring_console(object *x, long kind, long flags, const char *text)
{
    if (!text)
        text = "";
    // Before the console exists no name is taken: the list takes it when
    // the console is made, and the classes the name needs may not exist yet.
    if (s_life.load() == Life::NotYet) {
        prepost_new(x, kind, flags, text);
        return;
    }
    // The name is taken before the life lock: a "postname" method may post.
    symbol *name = postrow_refname(x);
    std::shared_lock<std::shared_mutex> lock(s_lifelock);
    Life life = s_life.load();
    if (life == Life::Gone) {
        // The mirror has written it already (kernel/post.cpp).
        if (!s_mirror.load())
            write_stderr(text);
        return;
    }
    if (life == Life::NotYet) {
        lock.unlock();
        prepost_new(x, kind, flags, text);
        return;
    }
    jkivwindow *c = s_console;
    if (jkivwindow_enqueue(c, x, name, kind, flags, text) == 0)
        schedule_drain(c);
}

void object_consolepurge_console(object *x)
{
    if (!x)
        return;
    // Waits for a drain that has x's entry in hand (see the top of file).
    GlobalRegion region;
    {
        std::lock_guard<std::mutex> lock(s_premutex);
        for (PrePost *p = s_prehead; p; p = p->next)
            if (p->obj == x)
                p->obj = nullptr;
    }
    std::shared_lock<std::shared_mutex> life(s_lifelock);
    if (!s_console)
        return;
    State *st = s_console->st;
    std::lock_guard<std::mutex> lock(st->ring_mutex);
    for (long i = 0, at = st->read; i < st->count; i++) {
        if (st->ring[at].obj == x)
            st->ring[at].obj = nullptr;
        at = (at + 1) % KIV_CONSOLE_RINGSIZE;
    }
    if (st->pending_obj == x)
        st->pending_obj = nullptr;
}

long jkivwindow_enqueue(jkivwindow *x, object *obj, symbol *objname, long kind, long flags,
                        const char *text)
{
    if (!x || !x->st)
        return -1;
    State *st = x->st;
    if (st->dropping.load(std::memory_order_relaxed))
        return -1;
    // Everything that may allocate or lock elsewhere happens before the
    // ring mutex.
    object *kept = purge_marked(obj);
    char *copy = copy_text(text ? text : "");
    if (!copy)
        return -1;
    {
        std::lock_guard<std::mutex> lock(st->ring_mutex);
        if (!st->overflow && st->count < KIV_CONSOLE_RINGSIZE) {
            st->ring[st->write] = Entry{kept, objname ? objname : s_empty, copy, kind, flags};
            st->write = (st->write + 1) % KIV_CONSOLE_RINGSIZE;
            st->count++;
            copy = nullptr;
        } else {
            st->overflow = true;
            st->dropping.store(true, std::memory_order_relaxed);
        }
    }
    if (copy) {
        std::free(copy);
        return -1;
    }
    return 0;
}

long jkivwindow_dequeue(jkivwindow *x, object **obj, symbol **objname, long *kind, long *flags,
                        char **text)
{
    if (!x || !x->st)
        return -1;
    State *st = x->st;
    Entry e;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(st->ring_mutex);
        if (st->count == 0)
            return -1;
        e = st->ring[st->read];
        st->ring[st->read] = Entry{};
        st->read = (st->read + 1) % KIV_CONSOLE_RINGSIZE;
        st->count--;
        if (st->count == 0 && st->overflow) {
            st->overflow = false;
            st->dropping.store(false, std::memory_order_relaxed);
            report = true;
        }
    }
    *obj = e.obj;
    *objname = e.name;
    *kind = e.kind;
    *flags = e.flags;
    *text = e.text;
    if (report)
        object_error_obtrusive(e.obj, kTruncated, long(KIV_CONSOLE_RINGSIZE));
    return 0;
}

void jkivwindow_qfn(jkivwindow *x)
{
    if (!x || !x->st)
        return;
    State *st = x->st;
    s_drains.fetch_add(1);
    object *obj;
    symbol *name;
    long kind, flags;
    char *text;
    for (long n = 0; n < KIV_CONSOLE_RINGSIZE; n++) {
        // Between the ring and the row the entry's object is out of the
        // purge's reach: a free on another thread waits here.
        critical_enter(nullptr);
        if (jkivwindow_dequeue(x, &obj, &name, &kind, &flags, &text) != 0) {
            critical_exit(nullptr);
            kivviewer_flushrows(x, 1);
            st->armed.store(false);
            // A post that found the clock still armed just before it was
            // cleared must not wait for the next post.
            bool left;
            {
                std::lock_guard<std::mutex> lock(st->ring_mutex);
                left = st->count > 0;
            }
            if (left)
                schedule_drain(x);
            return;
        }
        process_entry(x, obj, name, kind, flags, text);
        critical_exit(nullptr);
        std::free(text);
    }
    // The rest waits for a later pass, so that the main thread stays
    // responsive.
    kivviewer_flushrows(x, 1);
    qelem_set(st->qelem);
}

void jkivwindow_tick(jkivwindow *x)
{
    std::shared_lock<std::shared_mutex> lock(s_lifelock);
    if (x != s_console || !x || !x->st)
        return;
    x->st->drain_time.store(systimer_gettime() + KIV_CONSOLE_DRAININTERVAL);
    qelem_set(x->st->qelem);
}

void prepost_new(object *obj, long kind, long flags, const char *text)
{
    auto *p = new (std::nothrow) PrePost{nullptr, purge_marked(obj), kind, flags,
                                         copy_text(text ? text : "")};
    if (!p)
        return;
    if (!p->text) {
        delete p;
        return;
    }
    std::unique_lock<std::mutex> lock(s_premutex);
    if (s_life.load() == Life::NotYet) {
        *s_pretail = p;
        s_pretail = &p->next;
        return;
    }
    // The console was made meanwhile: post normally.
    lock.unlock();
    std::string t = p->text;
    std::free(p->text);
    delete p;
    object_poststring_console(obj, kind, flags, t.c_str());
}

void prepost_empty(void)
{
    PrePost *head;
    {
        std::lock_guard<std::mutex> lock(s_premutex);
        head = s_prehead;
        s_prehead = nullptr;
        s_pretail = &s_prehead;
    }
    while (head) {
        PrePost *next = head->next;
        std::free(head->text);
        delete head;
        head = next;
    }
}

postrow *postrow_new(object *obj, symbol *objname, const char *text, long kind)
{
    jkivwindow_initclass();
    auto *r = reinterpret_cast<postrow *>(object_alloc(s_rowclass));
    if (!r)
        return nullptr;
    r->text = strdup(text ? text : "");
    if (!r->text) {
        freeobject(r);
        return nullptr;
    }
    r->objname = (objname == s_jpatcher) ? s_patcher : (objname ? objname : s_empty);
    r->kind = kind;
    r->namewidth = -1;
    r->seq = 0;
    if (obj && kiv::object_header_alive(obj) &&
        object_attach_byptr_register(reinterpret_cast<object *>(r), obj, s_box) == 0)
        r->obj = obj;
    return r;
}

void postrow_append(postrow *row, const char *text)
{
    if (!row || !text)
        return;
    size_t a = std::strlen(row->text), b = std::strlen(text);
    char *p = static_cast<char *>(std::realloc(row->text, a + b + 2));
    if (!p)
        return;
    p[a] = ' ';
    std::memcpy(p + a + 1, text, b + 1);
    row->text = p;
}

symbol *postrow_refname(object *obj)
{
    if (!s_empty)
        jkivwindow_initclass();
    if (!obj || !kiv::object_header_alive(obj))
        return s_empty;
    // "postname" answers through a place handed to it.
    if (my_object_getmethod(obj, s_postname)) {
        symbol *s = nullptr;
        object_method(obj, s_postname, &s);
        if (s && s->name && *s->name)
            return s;
    }
    return object_classname(obj);
}

postrow *kivviewer_addrow(jkivwindow *x, object *obj, symbol *objname, const char *text,
                          long kind)
{
    postrow *row = postrow_new(obj, objname, text, kind);
    State *st = state_of(x);
    if (!row || !st)
        return row;
    // One past the last row rather than the list's length: rows cleared
    // from the middle would otherwise give a new row the number of an
    // older one, and sorting by time would put it before that one.
    row->seq = st->all.empty() ? 0 : st->all.back()->seq + 1;
    st->all.push_back(row);
    if (st->onlyerrors && kind == 0)
        return row;
    st->pending.push_back(row);
    if (st->pending.size() >= KIV_CONSOLE_BATCH)
        kivviewer_flushrows(x, 0);
    return row;
}

void kivviewer_flushrows(jkivwindow *x, long force)
{
    State *st = state_of(x);
    if (!st || st->pending.empty())
        return;
    if (!force && st->pending.size() < KIV_CONSOLE_BATCH)
        return;
    st->shown.insert(st->shown.end(), st->pending.begin(), st->pending.end());
    st->pending.clear();
    notify_added();
}

void kivviewer_appendtorow(jkivwindow *x, postrow *row, const char *text)
{
    kivviewer_flushrows(x, 1);
    postrow_append(row, text);
    notify_changed();
}

long jkivwindow_getmirror(void)
{
    return s_mirror.load();
}

void jkivwindow_setmirror(long on)
{
    s_mirror.store(on ? 1 : 0);
}

void jkivwindow_revealrow(postrow *row)
{
    // A row whose object was freed has no object left to show.
    if (!row || !row->obj)
        return;
    _string *text = string_new(row->text);
    object_show(1, &row->obj, text);
    if (text)
        object_free(text);
}

long jkivwindow_updatecommand(jkivwindow *x, symbol *cmd, long *enabled, long *checked)
{
    State *st = state_of(x);
    if (!cmd || !cmd->name)
        return 0;
    std::string c = cmd->name;
    long on = 1, check = 0;
    if (c == "cut" || c == "copy" || c == "clr")
        on = st && !st->selected.empty();
    else if (c == "reveal" || c == "dialog")
        on = revealable(st) != nullptr;
    else if (c == "showonlyerrors")
        check = st && st->onlyerrors;
    else if (c != "selectall" && c != "sortbytime" && c != "kivclearall" && c != "windsave" &&
             c != "windsaveas")
        return 0;
    if (enabled)
        *enabled = on;
    if (checked)
        *checked = check;
    return 1;
}

long jkivwindow_command(jkivwindow *x, symbol *cmd)
{
    long enabled = 0;
    if (!jkivwindow_updatecommand(x, cmd, &enabled, nullptr))
        return 0;
    State *st = state_of(x);
    if (!enabled || !st)
        return 1;
    std::string c = cmd->name;
    if (c == "reveal") {
        jkivwindow_revealrow(revealable(st));
        return 1;
    }
    if (c == "dialog") {
        object *obj = revealable(st)->obj;
        object_inspect(1, &obj);
        return 1;
    }
    // The window object runs the flows, asking the console for its types
    // and "saveto"; the console keeps no file, so Save runs Save As.
    if (c == "windsave" || c == "windsaveas") {
        save_through_window(x ? x : jkivwindow_get(), gensym(c == "windsave" ? "save" : "saveas"));
        return 1;
    }
    kivviewer_flushrows(x, 1);
    if (c == "copy" || c == "cut") {
        std::string text;
        for (postrow *r : st->shown)
            if (st->selected.count(r))
                text += kiv::console::rowLine(r) + "\n";
        st->lastcopied = text;
        if (s_listener.toClipboard)
            s_listener.toClipboard(text);
    }
    if (c == "clr" || c == "cut") {
        std::vector<postrow *> doomed;
        auto gone = [&](postrow *r) { return st->selected.count(r) != 0; };
        for (postrow *r : st->shown)
            if (gone(r))
                doomed.push_back(r);
        std::erase_if(st->shown, gone);
        std::erase_if(st->all, gone);
        st->selected.clear();
        free_row_list(doomed);
    } else if (c == "selectall") {
        st->selected.clear();
        for (postrow *r : st->shown)
            st->selected.insert(r);
    } else if (c == "sortbytime") {
        std::stable_sort(st->shown.begin(), st->shown.end(),
                         [](const postrow *a, const postrow *b) { return a->seq < b->seq; });
    } else if (c == "showonlyerrors") {
        st->onlyerrors = !st->onlyerrors;
        rebuild_shown(st);
    } else if (c == "kivclearall") {
        st->current = nullptr;
        st->shown.clear();
        st->selected.clear();
        free_row_list(st->all);
    }
    if (c != "copy")
        notify_changed();
    return 1;
}

long jkivwindow_saveto(jkivwindow *x, const char *filename, short path)
{
    State *st = state_of(x);
    if (!st || !filename)
        return EINVAL;
    kivviewer_flushrows(x, 1);
    if (st->shown.empty())
        return 0;
    std::string text;
    for (postrow *r : st->shown)
        text += kiv::console::rowLine(r) + "\n";
    char full[KIV_PATH_BUFSIZE];
    if (path == 0 || path_toabsolutesystempath(path, filename, full) != 0)
        snprintf(full, sizeof full, "%s", filename);
    long err = kiv::data::replace_file(full, text.data(), text.size());
    if (err) {
        object_error(reinterpret_cast<object *>(x ? x : jkivwindow_get()),
                     "saveto: can't write %s: %s", full, std::strerror(int(err)));
    }
    return err;
}

void jkivwindow_setfont(jkivwindow *x, symbol *name, double size)
{
    // The window takes the font on the main thread: a patcher may set the
    // preference from a clock in overdrive.
    if (!systhread_ismainthread()) {
        atom args[2];
        atom_setfloat(args, size);
        atom_setlong(args + 1, x ? 1 : 0);
        defer_low(nullptr, kiv::as_method(setfont_deferred), name, 2, args);
        return;
    }
    if (name && name->name && name->name[0])
        s_fontname = name;
    if (size > 0)
        s_fontsize = size;
    if (x && s_listener.fontChanged)
        s_listener.fontChanged();
}

long jkivwindow_saveas(jkivwindow *x)
{
    return save_through_window(x ? x : jkivwindow_get(), gensym("saveas"));
}

long post_getpos(long *line, long *column)
{
    if (line)
        *line = 0;
    if (column)
        *column = 0;
    return 0;
}

} // extern "C"
